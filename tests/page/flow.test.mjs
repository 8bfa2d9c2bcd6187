// The uninstall flow, the activity log and the native events.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowser } from "./support/browser.mjs";
import { program } from "./support/programs.mjs";
import { withList, waitForLog, logLines, names, answer, calls, callsOnce, emit, openWithList } from "./support/helpers.mjs";

let b;
before(async () => (b = await startBrowser()));
after(() => b?.close());

const apps = [
  program({ displayName: "Alpha Tool", estimatedSizeKb: 2048, uninstallString: "a.exe" }),
  program({ displayName: "Beta Tool", uninstallString: "b.exe", installLocation: "C:\\Beta" }),
  program({ displayName: "Core Runtime", protected: true }),
  program({ displayName: "Delta <Tool>", estimatedSizeKb: 100, uninstallString: "d.exe" }),
];

const openWith = (list, extra, options) => openWithList(b, list, extra, options);

const tick = (page, name) => page.locator("#program-rows tr", { hasText: name }).locator("input").check();
const pill = (page, name) =>
  page.locator("#program-rows tr", { hasText: name }).locator(".status-pill").evaluate((x) => `${x.className}|${x.textContent}`);
const selectedNames = (page) => page.$$eval("#program-rows tr.selected td.name-cell", (cs) => cs.map((c) => c.firstChild.textContent.trim()));

test("Cancel and Escape close the dialog with \"cancel\" and change nothing", async () => {
  const { page, close } = await openWith(apps);
  try {
    await tick(page, "Alpha Tool");
    await tick(page, "Delta");
    const before = await logLines(page);
    const dialog = page.locator("#confirm-dialog");

    for (const dismiss of [
      () => page.locator("#confirm-dialog button[value=cancel]").click(),
      () => page.keyboard.press("Escape"),
    ]) {
      await page.locator("#uninstall-btn").click();
      await dialog.locator("li").first().waitFor();
      assert.deepEqual(await dialog.locator("li").allTextContents(), ["Alpha Tool", "Delta <Tool>"]);
      assert.equal(await dialog.evaluate((d) => d.open), true);
      await dismiss();
      await page.waitForFunction(() => !document.getElementById("confirm-dialog").open);
      assert.equal(await dialog.evaluate((d) => d.returnValue), "cancel");
    }
    assert.deepEqual(await logLines(page), before);
    assert.deepEqual(await selectedNames(page), ["Alpha Tool", "Delta <Tool>"]);
    assert.deepEqual(await calls(page, "uninstall_selected"), []);
    assert.equal(await pill(page, "Alpha Tool"), "status-pill|—");
    assert.equal(await page.locator("#uninstall-btn").isEnabled(), true);
  } finally {
    await close();
  }
});

test("a full batch: queued pills, busy state, progress lines, then a reload", async () => {
  const { page, errors, close } = await openWith(apps);
  try {
    // Selected in a different order than the list: the batch follows the list.
    await tick(page, "Delta");
    await tick(page, "Beta Tool");
    await tick(page, "Alpha Tool");
    await page.locator("#uninstall-btn").click();
    await page.locator("#confirm-ok").click();
    await waitForLog(page, "Starting uninstall of 3 program(s)…");

    const ids = apps.map((p) => p.id);
    assert.deepEqual(await calls(page, "uninstall_selected"), [{ ids: [ids[0], ids[1], ids[3]] }]);
    for (const name of ["Alpha Tool", "Beta Tool", "Delta"]) assert.equal(await pill(page, name), "status-pill queued|queued");
    assert.equal(await pill(page, "Core Runtime"), "status-pill|—");

    // Busy: row boxes and the uninstall button are disabled, nothing else.
    const enabled = () =>
      page.evaluate(() =>
        Array.from(document.querySelectorAll(".app button, .app input"), (x) => `${x.id || x.dataset.id || x.dataset.windowAction || x.dataset.sort}:${!x.disabled}`)
      );
    const state = await enabled();
    const rowBoxes = state.filter((s) => s.startsWith("HK"));
    assert.deepEqual(rowBoxes, ids.map((id) => `${id}:false`));
    assert.deepEqual(state.filter((s) => !s.startsWith("HK") && s.endsWith(":false")), ["uninstall-btn:false"]);
    // A second click while busy opens nothing.
    await page.locator("#uninstall-btn").click({ force: true });
    assert.equal(await page.locator("#confirm-dialog").evaluate((d) => d.open), false);
    // Selection changes during the batch do not alter it, and the other controls work.
    await page.locator("#clear-btn").click();
    assert.deepEqual(await selectedNames(page), []);
    await page.locator("#select-visible-btn").click();
    await page.locator('.sort-btn[data-sort="size"]').click();
    assert.deepEqual(await names(page), ["Alpha Tool", "Delta <Tool>", "Core Runtime", "Beta Tool"]);

    const progress = (p, status, message, exitCode) =>
      emit(page, "uninstall-progress", { id: p.id, displayName: p.displayName, status, message, exitCode });
    await progress(apps[0], "running", "Starting silent uninstall…", null);
    assert.equal(await pill(page, "Alpha Tool"), "status-pill running|running");
    await progress(apps[0], "uninstalled", "Uninstalled successfully", 0);
    await progress(apps[1], "running", "Starting silent uninstall…", null);
    await progress(apps[1], "failed", "Uninstaller exited with code 1603", 1603);
    await progress(apps[3], "running", "", null);
    await progress(apps[3], "uninstalled", "Uninstalled (reboot required)", 3010);
    await emit(page, "uninstall-finished", null);
    assert.equal(await pill(page, "Alpha Tool"), "status-pill uninstalled|uninstalled");
    assert.equal(await pill(page, "Beta Tool"), "status-pill failed|failed");
    // Uninstalled programs leave the selection at once.
    assert.deepEqual(await selectedNames(page), ["Beta Tool"]);

    // The batch answers; the page leaves its busy state and reloads the list.
    await page.evaluate(() => window.__fake.setAnswer("list_programs", null));
    await answer(page, "uninstall_selected", { value: null });
    await page.waitForFunction(() => window.__fake.pendingCommands().includes("list_programs"));
    await answer(page, "list_programs", { value: [apps[1], apps[2]] });
    await waitForLog(page, "Loaded 2 programs.");

    assert.deepEqual(await logLines(page), [
      "Loaded 4 programs.",
      "Probing folder sizes for 1 program(s) in the background…",
      "Starting uninstall of 3 program(s)…",
      "Alpha Tool: running — Starting silent uninstall…",
      "Alpha Tool: uninstalled — Uninstalled successfully (exit 0)",
      "Beta Tool: running — Starting silent uninstall…",
      "Beta Tool: failed — Uninstaller exited with code 1603: the installer hit a fatal error",
      "Delta <Tool>: running",
      "Delta <Tool>: uninstalled — Uninstalled (reboot required) (exit 3010: restart needed)",
      "Batch finished.",
      "Loaded 2 programs.",
      "Probing folder sizes for 1 program(s) in the background…",
    ]);
    assert.deepEqual(await names(page), ["Core Runtime", "Beta Tool"]);
    assert.deepEqual(await selectedNames(page), ["Beta Tool"]);
    assert.equal(await pill(page, "Beta Tool"), "status-pill failed|failed");
    assert.equal(await page.locator("#program-rows tr", { hasText: "Beta Tool" }).locator("input").isEnabled(), true);
    assert.equal(await page.locator("#uninstall-btn").isEnabled(), true);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a failed batch is logged, keeps its statuses and still reloads; a failed reload re-enables the rows", async () => {
  const { page, close } = await openWith(apps);
  try {
    await tick(page, "Alpha Tool");
    await tick(page, "Beta Tool");
    await page.locator("#uninstall-btn").click();
    await page.locator("#confirm-ok").click();
    await waitForLog(page, "Starting uninstall of 2 program(s)…");
    await emit(page, "uninstall-progress", { id: apps[0].id, displayName: "Alpha Tool", status: "failed", message: "Program no longer found in registry", exitCode: null });
    await page.evaluate(() => window.__fake.setAnswer("list_programs", { error: "scan failed" }));
    await answer(page, "uninstall_selected", { error: "Uninstall task failed: worker stopped" });
    await waitForLog(page, "Failed to list programs: scan failed");

    const lines = await logLines(page);
    assert.deepEqual(lines.slice(-3), [
      "Alpha Tool: failed — Program no longer found in registry",
      "Uninstall batch error: Uninstall task failed: worker stopped",
      "Failed to list programs: scan failed",
    ]);
    assert.equal(await pill(page, "Alpha Tool"), "status-pill failed|failed");
    assert.equal(await pill(page, "Beta Tool"), "status-pill queued|queued");
    const boxes = await page.$$eval("#program-rows input", (xs) => xs.map((x) => !x.disabled));
    assert.deepEqual(boxes, [true, true, false, true]);
    assert.equal(await page.locator("#uninstall-btn").isEnabled(), true);
    assert.equal(await page.locator("#loading-state").isVisible(), false);
  } finally {
    await close();
  }
});

test("an update's progress is logged, and a batch refused while it installs leaves no program queued", async () => {
  const { page, close } = await openWith(apps);
  try {
    await emit(page, "updater:status", { status: "available", detail: "0.2.0" });
    await emit(page, "updater:status", { status: "waiting", detail: "0.2.0" });
    await emit(page, "updater:status", { status: "waiting", detail: "0.2.0" }); // the reminder: once
    await emit(page, "updater:status", { status: "installing", detail: "0.2.0" });
    await emit(page, "updater:status", { status: "something-new", detail: "x" });
    await tick(page, "Alpha Tool");
    await page.locator("#uninstall-btn").click();
    await page.locator("#confirm-ok").click();
    await waitForLog(page, "Starting uninstall of 1 program(s)…");
    await answer(page, "uninstall_selected", { error: "An update is being installed; try again in a moment" });
    await waitForLog(page, "Uninstall batch error: An update is being installed; try again in a moment");
    await emit(page, "updater:status", { status: "error", detail: "the installer did not say it had taken over within 60 seconds" });
    await waitForLog(page, "Update failed: the installer did not say it had taken over within 60 seconds");

    const lines = await logLines(page);
    const from = lines.indexOf("Update 0.2.0 found; downloading…");
    assert.deepEqual(lines.slice(from, from + 3), [
      "Update 0.2.0 found; downloading…",
      "Update 0.2.0 is waiting for the running uninstall to end before installing.",
      "Installing update 0.2.0; Tidewick will restart. Uninstalls are paused until then.",
    ]);
    assert.ok(!lines.some((l) => l.includes("something-new")));
    assert.equal(await pill(page, "Alpha Tool"), "status-pill|—");
  } finally {
    await close();
  }
});

test("progress for an unknown id, odd messages and the statuses kept across loads", async () => {
  const { page, close } = await openWith(apps);
  try {
    const events = [
      [{ id: "HKCU\\gone", displayName: "(unknown)", status: "failed", message: "Program no longer found in registry", exitCode: null }, "(unknown): failed — Program no longer found in registry"],
      [{ id: apps[0].id, displayName: "Alpha Tool", status: "running", message: "", exitCode: null }, "Alpha Tool: running"],
      [{ id: apps[0].id, displayName: "Alpha Tool", status: "failed", message: null, exitCode: -1 }, "Alpha Tool: failed (exit -1)"],
    ];
    for (const [payload] of events) await emit(page, "uninstall-progress", payload);
    assert.deepEqual((await logLines(page)).slice(-3), events.map(([, line]) => line));
    assert.equal((await names(page)).length, 4);
    await page.locator("#refresh-btn").click();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "list_programs").length === 2);
    await waitForLog(page, "Probing folder sizes for 1 program(s) in the background…");
    assert.equal(await pill(page, "Alpha Tool"), "status-pill failed|failed");
  } finally {
    await close();
  }
});

test("size events fill the table, and the probe's end says how many stay unknown", async () => {
  const { page, close } = await openWith(apps);
  try {
    const sizeCell = () => page.locator("#program-rows tr", { hasText: "Beta Tool" }).locator("td").nth(5).textContent();
    assert.equal(await sizeCell(), "—");
    assert.equal(await page.locator("#count-label").textContent(), "4 programs · 2.1 MB");

    await emit(page, "program-size", { id: "HKLM\\nobody", estimatedSizeKb: 5 });
    await emit(page, "program-size-finished", null);
    await emit(page, "program-size", { id: apps[1].id, estimatedSizeKb: 30720 });
    assert.equal(await sizeCell(), "30 MB");
    assert.equal(await page.locator("#count-label").textContent(), "4 programs · 32 MB");
    await emit(page, "program-size-finished", null);
    await emit(page, "program-size", { id: apps[2].id, estimatedSizeKb: 1 });
    await emit(page, "program-size-finished", null);

    assert.deepEqual((await logLines(page)).slice(-3), [
      "Folder size probe finished (2 still unknown).",
      "Folder size probe finished (1 still unknown).",
      "Folder size probe finished.",
    ]);
  } finally {
    await close();
  }
});

test("the tray's refresh reloads the list, also while busy; other tray items do nothing", async () => {
  const { page, close } = await openWith(apps);
  try {
    const listCalls = () => calls(page, "list_programs").then((c) => c.length);
    await emit(page, "tray:action", "something-else");
    await emit(page, "tray:action", "Refresh");
    assert.equal(await listCalls(), 1);
    await emit(page, "tray:action", "refresh");
    await waitForLog(page, "Loaded 4 programs.");
    assert.equal(await listCalls(), 2);

    await tick(page, "Alpha Tool");
    await page.locator("#uninstall-btn").click();
    await page.locator("#confirm-ok").click();
    await waitForLog(page, "Starting uninstall of 1 program(s)…");
    await page.locator("#show-system").check();
    await emit(page, "tray:action", "refresh");
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "list_programs").length === 4);
    assert.deepEqual((await calls(page, "list_programs")).slice(2), [{ showSystem: true }, { showSystem: true }]);
    // Still busy: the reload does not end the batch.
    assert.equal(await page.locator("#program-rows input").first().isDisabled(), true);
  } finally {
    await close();
  }
});

test("Clear log empties the log and nothing else", async () => {
  const { page, close } = await openWith(apps);
  try {
    await tick(page, "Alpha Tool");
    await page.locator("#clear-log-btn").click();
    assert.equal(await page.locator("#log").textContent(), "");
    assert.deepEqual(await selectedNames(page), ["Alpha Tool"]);
    await emit(page, "uninstall-finished", null);
    assert.deepEqual(await logLines(page), ["Batch finished."]);
  } finally {
    await close();
  }
});

test("Quit during an uninstall: the question, its keyboard answers, and the quit note", async () => {
  const { page, errors, close } = await openWith(apps, { quit_after_work: { value: null } });
  try {
    const dialog = page.getByRole("dialog", { name: "An uninstall is running." });
    const note = page.locator("#quit-note");

    // Asked: the message, then the two buttons, the first of them focused; Enter chooses it.
    await emit(page, "app:quit-asked", { message: "An uninstall is running." });
    await dialog.waitFor();
    assert.deepEqual(await dialog.getByRole("button").allTextContents(), ["Quit after it ends", "Cancel"]);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Quit after it ends");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => !document.getElementById("quit-dialog").open);
    assert.deepEqual(await callsOnce(page, "quit_after_work", 1), [{ quit: true }]);

    // The program confirms: the note says so, once in the log, and offers to take it back.
    await emit(page, "app:quit-pending", { pending: true });
    assert.equal(await note.isVisible(), true);
    assert.equal(await note.getAttribute("role"), "status");
    assert.match(await note.textContent(), /Tidewick will quit when the uninstall ends\./);
    await page.getByRole("button", { name: "Keep running" }).click();
    assert.deepEqual(await callsOnce(page, "quit_after_work", 2), [{ quit: true }, { quit: false }]);
    await emit(page, "app:quit-pending", { pending: false });
    assert.equal(await note.isVisible(), false);

    // Asked again: Escape and Cancel answer "no"; a second question while one is open is the same one.
    for (const dismiss of [() => page.keyboard.press("Escape"), () => dialog.getByRole("button", { name: "Cancel" }).click()]) {
      await emit(page, "app:quit-asked", { message: "An uninstall is running." });
      await emit(page, "app:quit-asked", { message: "An uninstall is running." });
      await dialog.waitFor();
      await dismiss();
      await page.waitForFunction(() => !document.getElementById("quit-dialog").open);
    }
    assert.deepEqual(await callsOnce(page, "quit_after_work", 4), [{ quit: true }, { quit: false }, { quit: false }, { quit: false }]);
    const log = await logLines(page);
    assert.equal(log.filter((l) => l === "Tidewick will quit when the uninstall ends.").length, 1);
    assert.ok(log.includes("Tidewick keeps running after the uninstall."));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
