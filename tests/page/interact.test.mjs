// A batch the user steps into: an uninstaller waiting in its window ("Show it"),
// Skip with its question, and "Stop after this one".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowser } from "./support/browser.mjs";
import { program } from "./support/programs.mjs";
import { waitForLog, logLines, answer, calls, emit, openWithList, nextFrame } from "./support/helpers.mjs";

let b;
before(async () => (b = await startBrowser()));
after(() => b?.close());

const apps = [
  program({ displayName: "Alpha Tool", estimatedSizeKb: 2048, uninstallString: "a.exe" }),
  program({ displayName: "Beta Tool", estimatedSizeKb: 10, uninstallString: "b.exe" }),
  program({ displayName: "Delta Tool", estimatedSizeKb: 100, uninstallString: "d.exe" }),
];

const row = (page, name) => page.locator("#program-rows tr", { hasText: name });
const pill = (page, name) => row(page, name).locator(".status-pill").evaluate((x) => `${x.className}|${x.textContent}`);
// The row's buttons as a screen reader lists them: accessible name, and whether enabled.
const rowButtons = (page, name) =>
  row(page, name)
    .locator(".row-action:visible")
    .evaluateAll((bs) => bs.map((x) => `${x.getAttribute("aria-label")}${x.disabled ? " (disabled)" : ""}`));
const progress = (page, p, status, message) =>
  emit(page, "uninstall-progress", { id: p.id, displayName: p.displayName, status, message, exitCode: null });

async function startBatch(page) {
  for (const p of apps) await row(page, p.displayName).locator("input").check();
  await page.locator("#uninstall-btn").click();
  await page.locator("#confirm-ok").click();
  await waitForLog(page, "Starting uninstall of 3 program(s)…");
}

test("a waiting uninstaller: its row is marked, Show it asks for its window, and the mark goes with the window", async () => {
  const { page, errors, close } = await openWithList(b, apps);
  try {
    await startBatch(page);
    await progress(page, apps[0], "running", "Starting silent uninstall…");
    assert.deepEqual(await rowButtons(page, "Alpha Tool"), ["Skip Alpha Tool"]);
    assert.deepEqual(await rowButtons(page, "Beta Tool"), []);

    await progress(page, apps[0], "waiting", "Waiting for you in the uninstaller's window");
    assert.equal(await pill(page, "Alpha Tool"), "status-pill waiting|waiting for you");
    assert.equal(await row(page, "Alpha Tool").getAttribute("class"), "selected waiting-row");
    assert.deepEqual(await rowButtons(page, "Alpha Tool"), ["Show the uninstaller's window of Alpha Tool", "Skip Alpha Tool"]);
    assert.match(await row(page, "Alpha Tool").locator("input").getAttribute("aria-description"), /Status waiting: Waiting for you in the uninstaller's window/);

    // Keyboard: Tab reaches "Show it" and Enter presses it.
    await row(page, "Alpha Tool").locator("[data-action=show]").focus();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__fake.pendingCommands().includes("uninstall_show_window"));
    assert.deepEqual(await calls(page, "uninstall_show_window"), [{ id: apps[0].id }]);
    await answer(page, "uninstall_show_window", { value: null });
    await row(page, "Alpha Tool").locator("[data-action=show]").click();
    await answer(page, "uninstall_show_window", { error: "This uninstaller shows no window now" });
    await waitForLog(page, "Could not show the uninstaller's window of Alpha Tool: This uninstaller shows no window now");

    await progress(page, apps[0], "running", "Still running; its window has closed");
    assert.equal(await pill(page, "Alpha Tool"), "status-pill running|running");
    assert.equal(await row(page, "Alpha Tool").getAttribute("class"), "selected");
    assert.deepEqual(await rowButtons(page, "Alpha Tool"), ["Skip Alpha Tool"]);
    await progress(page, apps[0], "uninstalled", "Uninstalled successfully");
    assert.deepEqual(await rowButtons(page, "Alpha Tool"), []);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("Skip asks first; Keep running and Escape send nothing; a skip that comes too late is logged", async () => {
  const { page, errors, close } = await openWithList(b, apps);
  try {
    await startBatch(page);
    await progress(page, apps[0], "waiting", "Waiting for you in the uninstaller's window");
    const dialog = page.locator("#skip-dialog");
    const skip = row(page, "Alpha Tool").locator("[data-action=skip]");

    for (const dismiss of [() => dialog.locator("button[value=cancel]").click(), () => page.keyboard.press("Escape")]) {
      await skip.click();
      assert.equal(
        await page.locator("#skip-text").textContent(),
        "Stopping an uninstaller midway can leave Alpha Tool half removed. Skip it?"
      );
      // The safe answer has the focus.
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Keep running");
      await dismiss();
      await page.waitForFunction(() => !document.getElementById("skip-dialog").open);
    }
    assert.deepEqual(await calls(page, "uninstall_skip_current"), []);

    await skip.click();
    await page.locator("#skip-ok").click();
    await page.waitForFunction(() => window.__fake.pendingCommands().includes("uninstall_skip_current"));
    assert.deepEqual(await calls(page, "uninstall_skip_current"), [{ id: apps[0].id }]);
    await nextFrame(page);
    assert.deepEqual(await rowButtons(page, "Alpha Tool"), ["Show the uninstaller's window of Alpha Tool", "Skip Alpha Tool (disabled)"]);
    await answer(page, "uninstall_skip_current", { value: null });
    await waitForLog(page, "Skipping Alpha Tool…");
    await progress(page, apps[0], "failed", "Skipped by you");
    assert.equal(await pill(page, "Alpha Tool"), "status-pill failed|failed");
    assert.deepEqual(await rowButtons(page, "Alpha Tool"), []);

    // Beta ends while its question is open: nothing is sent for it.
    await progress(page, apps[1], "running", "Starting silent uninstall…");
    await row(page, "Beta Tool").locator("[data-action=skip]").click();
    await progress(page, apps[1], "uninstalled", "Uninstalled successfully");
    await progress(page, apps[2], "running", "Starting silent uninstall…");
    await page.locator("#skip-ok").click();
    await waitForLog(page, "Could not skip Beta Tool: it is no longer running.");
    assert.deepEqual(await calls(page, "uninstall_skip_current"), [{ id: apps[0].id }]);
    // The native side refuses a request for a program that has just ended.
    await row(page, "Delta Tool").locator("[data-action=skip]").click();
    await page.locator("#skip-ok").click();
    await answer(page, "uninstall_skip_current", { error: "This uninstaller is no longer running" });
    await waitForLog(page, "Could not skip Delta Tool: This uninstaller is no longer running");
    assert.deepEqual(await rowButtons(page, "Delta Tool"), ["Skip Delta Tool"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("Stop after this one: asked once, the rest shown as not started, and the summary counts them", async () => {
  const { page, errors, close } = await openWithList(b, apps);
  try {
    await startBatch(page);
    const stop = page.locator("#stop-after-btn");
    assert.equal(await stop.isVisible(), true);
    await progress(page, apps[0], "running", "Starting silent uninstall…");
    await stop.focus();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__fake.pendingCommands().includes("uninstall_stop_after_current"));
    await nextFrame(page);
    assert.equal(await stop.textContent(), "Stopping after this one…");
    assert.equal(await stop.isDisabled(), true);
    await answer(page, "uninstall_stop_after_current", { value: null });
    await waitForLog(page, "The batch stops after the running program; the rest are not started.");
    assert.deepEqual(await calls(page, "uninstall_stop_after_current"), [{}]);

    await progress(page, apps[0], "uninstalled", "Uninstalled successfully");
    await progress(page, apps[1], "not-started", "Not started (stopped by you)");
    await progress(page, apps[2], "not-started", "Not started (stopped by you)");
    await emit(page, "uninstall-finished", null);
    assert.equal(await pill(page, "Beta Tool"), "status-pill not-started|not started");
    await page.evaluate((list) => window.__fake.setAnswer("list_programs", { value: list }), [apps[1], apps[2]]);
    await answer(page, "uninstall_selected", { value: null });
    await waitForLog(page, "Loaded 2 programs.");
    assert.equal(await page.locator("#batch-text").textContent(), "1 removed, 0 failed, 2 not run");
    assert.equal(await stop.isVisible(), false);
    assert.equal(await pill(page, "Beta Tool"), "status-pill not-started|not started");
    assert.ok((await logLines(page)).includes("Beta Tool: not-started — Not started (stopped by you)"));

    // Refused (the batch had just ended): the button comes back.
    await page.evaluate(() => window.__fake.setAnswer("uninstall_selected", null));
    await row(page, "Beta Tool").locator("input").check();
    await page.locator("#uninstall-btn").click();
    await page.locator("#confirm-ok").click();
    await stop.click();
    await answer(page, "uninstall_stop_after_current", { error: "No uninstall batch is running" });
    await waitForLog(page, "Could not stop the batch: No uninstall batch is running");
    assert.equal(await stop.isEnabled(), true);
    assert.equal(await stop.textContent(), "Stop after this one");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
