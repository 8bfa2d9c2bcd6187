// What uninstallers left behind, after a batch: the Leftovers panel, Remove selected into a
// quarantine, and the Quarantine view with Restore.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowser } from "./support/browser.mjs";
import { program } from "./support/programs.mjs";
import { waitForLog, logLines, answer, calls, callsOnce, emit, openWithList } from "./support/helpers.mjs";

let b;
before(async () => (b = await startBrowser()));
after(() => b?.close());

const apps = [
  program({ displayName: "Alpha Tool", publisher: "Alpha Works", estimatedSizeKb: 2048, uninstallString: "a.exe" }),
  program({ displayName: "Beta Tool", uninstallString: "b.exe" }),
  program({ displayName: "Delta Tool", uninstallString: "d.exe" }),
];
const [alpha, beta, delta] = apps;

const ALPHA_DIR = "C:\\Program Files\\Alpha";
const ALPHA_ROAMING = "C:\\Users\\ada\\AppData\\Roaming\\Alpha Tool";
const ALPHA_KEY = "HKLM\\Software\\Alpha Works\\Alpha Tool";
const ALPHA_LINK = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Alpha Tool\\Alpha <b>Tool</b>.lnk";
const ALPHA_DOCS = "C:\\Users\\ada\\Documents\\Alpha Tool";
const DELTA_DIR = "C:\\Delta";

const scanAnswer = {
  programs: [
    {
      id: alpha.id,
      name: "Alpha Tool",
      items: [
        { path: ALPHA_DIR, kind: "folder", reason: "the install folder recorded for this program", confidence: "certain", sizeKb: 2048 },
        { path: ALPHA_ROAMING, kind: "folder", reason: "a folder under AppData named exactly 'Alpha Tool'", confidence: "likely", sizeKb: 12 },
        { path: ALPHA_KEY, kind: "registry-key", reason: "the key the program's own entry names", confidence: "certain", sizeKb: null },
        { path: ALPHA_LINK, kind: "shortcut", reason: "a Start-menu shortcut to the removed install folder", confidence: "likely", sizeKb: 1 },
      ],
      reported: [{ path: ALPHA_DOCS, reason: "holds files saved after the uninstall started" }],
    },
    {
      id: delta.id,
      name: "Delta Tool",
      items: [{ path: DELTA_DIR, kind: "folder", reason: "the install folder recorded for this program", confidence: "certain", sizeKb: 5 }],
      reported: [],
    },
  ],
};

const progress = (page, p, status) => emit(page, "uninstall-progress", { id: p.id, displayName: p.displayName, status, message: null, exitCode: null });

// Runs a batch of all three programs to the given statuses; the list reloads at once.
async function runBatch(page, statuses) {
  for (const p of apps) await page.locator("#program-rows tr", { hasText: p.displayName }).locator("input").check();
  await page.locator("#uninstall-btn").click();
  await page.locator("#confirm-ok").click();
  await waitForLog(page, "Starting uninstall of 3 program(s)…");
  for (const [i, status] of statuses.entries()) await progress(page, apps[i], status);
  await answer(page, "uninstall_selected", { value: null });
  await page.waitForFunction(() => document.getElementById("log").textContent.split("Loaded 3 programs.").length === 3);
}

async function batchWithLeftovers(page) {
  await runBatch(page, ["uninstalled", "failed", "uninstalled"]);
  await page.waitForFunction(() => window.__fake.pendingCommands().includes("leftovers_scan"));
  assert.deepEqual(await calls(page, "leftovers_scan"), [{ ids: [alpha.id, delta.id] }]);
  await answer(page, "leftovers_scan", { value: scanAnswer });
  await page.waitForFunction(() => document.getElementById("leftovers-dialog").open);
}

// The panel as the user reads it: per program, each item's box, path, tags, reason and refusal,
// and the result line, marked when it is shown as a failure.
const panel = (page) =>
  page.$$eval("#leftovers-list section", (sections) =>
    sections.map((s) => ({
      name: s.querySelector("h3").textContent,
      items: Array.from(s.querySelectorAll(".leftover-items:not(.reported) li"), (li) => {
        const box = li.querySelector("input[type=checkbox]");
        const tags = Array.from(li.querySelectorAll(".leftover-tag"), (t) => t.textContent).join(", ");
        const refusal = li.querySelector(".leftover-refusal");
        return (
          `${box.checked ? "[x]" : "[ ]"}${box.disabled ? " disabled" : ""} ${li.querySelector(".leftover-path").textContent}` +
          ` | ${tags} | ${li.querySelector(".leftover-reason").textContent}${refusal ? ` | ${refusal.textContent}` : ""}`
        );
      }),
      kept: Array.from(s.querySelectorAll(".leftover-items.reported li"), (li) =>
        `${li.querySelector("input, button") ? "CONTROL " : ""}${li.querySelector(".leftover-path").textContent} | ${li.querySelector(".leftover-reason").textContent}`
      ),
      result: ((r) => (r ? `${r.classList.contains("failed") ? "(failure) " : ""}${r.textContent}` : null))(s.querySelector(".leftover-result")),
    }))
  );

test("after a batch, the Leftovers panel shows each removed program's items with reason, size and confidence; only certain ones are ticked and the user's data is never tickable", async () => {
  const { page, errors, close } = await openWithList(b, apps);
  try {
    await batchWithLeftovers(page);
    assert.deepEqual(await panel(page), [
      {
        name: "Alpha Tool",
        items: [
          `[x] ${ALPHA_DIR} | Folder, 2.0 MB, certain | the install folder recorded for this program`,
          `[ ] ${ALPHA_ROAMING} | Folder, 12 KB, likely: same name | a folder under AppData named exactly 'Alpha Tool'`,
          `[x] ${ALPHA_KEY} | Registry key, size unknown, certain | the key the program's own entry names`,
          `[ ] ${ALPHA_LINK} | Shortcut, 1 KB, likely: same name | a Start-menu shortcut to the removed install folder`,
        ],
        kept: [`${ALPHA_DOCS} | holds files saved after the uninstall started`],
        result: null,
      },
      {
        name: "Delta Tool",
        items: [`[x] ${DELTA_DIR} | Folder, 5 KB, certain | the install folder recorded for this program`],
        kept: [],
        result: null,
      },
    ]);
    const dialog = page.getByRole("dialog", { name: "Leftovers" });
    // Every box is named by its path and described by its reason; the kept folder has none.
    const link = dialog.getByRole("checkbox", { name: ALPHA_LINK, exact: true });
    assert.equal(await link.count(), 1);
    assert.equal(await link.evaluate((x) => document.getElementById(x.getAttribute("aria-describedby")).textContent), "a Start-menu shortcut to the removed install folder");
    assert.equal(await dialog.getByRole("checkbox", { name: ALPHA_DOCS, exact: true }).count(), 0);
    assert.deepEqual(
      await dialog.getByRole("button", { name: /^Remove selected/ }).evaluateAll((bs) => bs.map((x) => x.getAttribute("aria-label"))),
      ["Remove selected: 2 items of Alpha Tool, into a quarantine", "Remove selected: 1 item of Delta Tool, into a quarantine"]
    );
    assert.ok((await logLines(page)).includes("Leftovers: 5 items found for 2 programs."));

    // Delete inside the panel does not start another uninstall.
    await link.focus();
    await page.keyboard.press("Delete");
    assert.equal(await page.locator("#confirm-dialog").evaluate((d) => d.open), false);

    // Closed, the panel comes back from the bottom bar, as it was left.
    await link.check();
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.getElementById("leftovers-dialog").open);
    const reopen = page.getByRole("button", { name: "Leftovers: 5 items to review" });
    await reopen.focus();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("leftovers-dialog").open);
    assert.equal(await link.isChecked(), true);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("Remove selected sends exactly the ticked items of that program, and shows what was moved and what was refused, and why", async () => {
  const { page, errors, close } = await openWithList(b, apps);
  try {
    await batchWithLeftovers(page);
    const dialog = page.getByRole("dialog", { name: "Leftovers" });
    await dialog.getByRole("checkbox", { name: ALPHA_KEY, exact: true }).uncheck();
    await dialog.getByRole("checkbox", { name: ALPHA_LINK, exact: true }).check();
    const removeAlpha = dialog.getByRole("button", { name: "Remove selected: 2 items of Alpha Tool, into a quarantine" });
    await removeAlpha.click();
    assert.deepEqual(await callsOnce(page, "leftovers_remove", 1), [
      { id: alpha.id, items: [{ path: ALPHA_DIR, kind: "folder" }, { path: ALPHA_LINK, kind: "shortcut" }] },
    ]);
    // While it runs, the button keeps the focus and a second press sends nothing more.
    assert.equal(await removeAlpha.evaluate((x) => x === document.activeElement && x.getAttribute("aria-disabled")), "true");
    await page.keyboard.press("Enter");
    assert.equal((await calls(page, "leftovers_remove")).length, 1);

    await answer(page, "leftovers_remove", {
      value: { quarantine: "20261214-231000-Alpha Tool", moved: [{ path: ALPHA_DIR }], refused: [{ path: ALPHA_LINK, reason: "it changed after the scan" }] },
    });
    await waitForLog(page, "Alpha Tool: 1 item moved into the quarantine (20261214-231000-Alpha Tool); 1 not moved. Quarantine can restore them.");
    const [alphaView, deltaView] = await panel(page);
    assert.deepEqual(alphaView.items, [
      `[ ] disabled ${ALPHA_DIR} | Folder, 2.0 MB, certain, in quarantine | the install folder recorded for this program`,
      `[ ] ${ALPHA_ROAMING} | Folder, 12 KB, likely: same name | a folder under AppData named exactly 'Alpha Tool'`,
      `[ ] ${ALPHA_KEY} | Registry key, size unknown, certain | the key the program's own entry names`,
      `[x] ${ALPHA_LINK} | Shortcut, 1 KB, likely: same name | a Start-menu shortcut to the removed install folder | Not moved: it changed after the scan`,
    ]);
    assert.equal(alphaView.result, "1 item moved into the quarantine (20261214-231000-Alpha Tool); 1 not moved. Quarantine can restore them.");
    assert.ok((await logLines(page)).includes(`Alpha Tool: ${ALPHA_LINK} was not moved: it changed after the scan`));
    // The other program's items were neither sent nor changed.
    assert.deepEqual(deltaView.items, [`[x] ${DELTA_DIR} | Folder, 5 KB, certain | the install folder recorded for this program`]);

    // A removal that fails as a whole says so and leaves the choice as it was.
    await dialog.getByRole("button", { name: "Remove selected: 1 item of Delta Tool, into a quarantine" }).click();
    assert.deepEqual((await callsOnce(page, "leftovers_remove", 2))[1], { id: delta.id, items: [{ path: DELTA_DIR, kind: "folder" }] });
    await answer(page, "leftovers_remove", { error: "the quarantine folder could not be created" });
    await waitForLog(page, "Delta Tool: could not remove the leftovers: the quarantine folder could not be created");
    const [, deltaAfter] = await panel(page);
    assert.equal(deltaAfter.result, "(failure) Could not remove the leftovers: the quarantine folder could not be created");
    assert.deepEqual(deltaAfter.items, [`[x] ${DELTA_DIR} | Folder, 5 KB, certain | the install folder recorded for this program`]);
    assert.equal(await page.locator("#leftovers-open-btn").textContent(), "Leftovers (4)");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("no panel when nothing was left, when nothing was removed, or when the scan fails", async () => {
  const cases = [
    { statuses: ["failed", "failed", "not-started"], scan: null, line: null },
    {
      statuses: ["uninstalled", "failed", "failed"],
      scan: { value: { programs: [{ id: alpha.id, name: "Alpha Tool", items: [], reported: [] }] } },
      line: "No leftovers found for the removed program.",
    },
    { statuses: ["uninstalled", "uninstalled", "failed"], scan: { error: "no snapshot was saved for these programs" }, line: "Could not look for leftovers: no snapshot was saved for these programs" },
    { statuses: ["uninstalled", "failed", "failed"], scan: { value: { items: [] } }, line: "Could not look for leftovers: the answer has no list of programs" },
  ];
  for (const c of cases) {
    const { page, errors, close } = await openWithList(b, apps);
    try {
      await runBatch(page, c.statuses);
      if (c.scan === null) {
        assert.deepEqual(await calls(page, "leftovers_scan"), []);
      } else {
        await page.waitForFunction(() => window.__fake.pendingCommands().includes("leftovers_scan"));
        assert.equal(await page.locator("#leftover-status").textContent(), "Looking for leftovers…");
        await answer(page, "leftovers_scan", c.scan);
        await waitForLog(page, c.line);
        assert.equal(await page.locator("#leftover-status").textContent(), "");
      }
      assert.equal(await page.locator("#leftovers-dialog").evaluate((d) => d.open), false, c.statuses.join());
      assert.equal(await page.locator("#leftovers-open-btn").isVisible(), false);
      assert.equal(await page.locator("#leftovers-list section").count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }
});

const quarantineList = (keyState) => ({
  quarantines: [
    {
      id: "20261214-231000-Alpha Tool",
      program: "Alpha Tool",
      date: "2026-12-14T23:10:00Z",
      state: "moved",
      items: [
        { path: ALPHA_DIR, kind: "folder", sizeKb: 2048, state: "moved" },
        { path: ALPHA_KEY, kind: "registry-key", sizeKb: null, state: keyState },
      ],
    },
    {
      id: "20261201-080000-Beta Tool",
      program: "Beta Tool",
      date: "2026-12-01T08:00:00Z",
      state: "restored",
      items: [{ path: "C:\\Beta", kind: "folder", sizeKb: 1, state: "restored" }],
    },
  ],
});

// The view as the user reads it: per quarantine, its heading, items with their buttons, and results.
const quarantineView = (page) =>
  page.$$eval("#quarantine-list section", (sections) =>
    sections.map((s) => ({
      heading: s.querySelector("h3").textContent,
      items: Array.from(s.querySelectorAll("li"), (li) => {
        const tags = Array.from(li.querySelectorAll(".leftover-tag"), (t) => t.textContent).join(", ");
        const buttons = Array.from(li.querySelectorAll("button"), (x) => x.getAttribute("aria-label")).join(", ");
        const refusal = li.querySelector(".leftover-refusal");
        return `${li.querySelector(".leftover-path").textContent} | ${tags}${buttons ? ` | ${buttons}` : ""}${refusal ? ` | ${refusal.textContent}` : ""}`;
      }),
      actions: Array.from(s.querySelectorAll(".leftover-actions button"), (x) => x.getAttribute("aria-label")),
      result: ((r) => (r ? `${r.classList.contains("failed") ? "(failure) " : ""}${r.textContent}` : null))(s.querySelector(".leftover-result")),
    }))
  );

test("the Quarantine view lists past removals and restores per item and whole, showing each refusal with its reason", async () => {
  const { page, errors, close } = await openWithList(b, apps);
  try {
    await page.getByRole("button", { name: "Quarantine", exact: true }).focus();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("quarantine-dialog").open);
    assert.deepEqual(await calls(page, "quarantine_list"), [{}]);
    assert.equal(await page.locator("#quarantine-status").textContent(), "Loading the quarantine…");
    await answer(page, "quarantine_list", { value: quarantineList("moved") });
    await page.locator("#quarantine-list section").first().waitFor();

    const alphaWhen = "Dec 14, 2026, 11:10 PM";
    assert.deepEqual(await quarantineView(page), [
      {
        heading: `Alpha Tool · ${alphaWhen} moved`,
        items: [
          `${ALPHA_DIR} | Folder, 2.0 MB, moved | Restore ${ALPHA_DIR}`,
          `${ALPHA_KEY} | Registry key, size unknown, moved | Restore ${ALPHA_KEY}`,
        ],
        actions: [`Restore all removed from Alpha Tool, ${alphaWhen}`],
        result: null,
      },
      { heading: "Beta Tool · Dec 1, 2026, 8:00 AM restored", items: ["C:\\Beta | Folder, 1 KB, restored"], actions: [], result: null },
    ]);
    assert.equal(await page.locator("#quarantine-status").textContent(), "2 removals in quarantine.");

    // One item: refused, because something new stands where it was.
    const dialog = page.getByRole("dialog", { name: "Quarantine" });
    await dialog.getByRole("button", { name: `Restore ${ALPHA_DIR}`, exact: true }).click();
    assert.deepEqual(await callsOnce(page, "quarantine_restore", 1), [{ quarantine: "20261214-231000-Alpha Tool", items: [{ path: ALPHA_DIR }] }]);
    await answer(page, "quarantine_restore", { value: { restored: [], refused: [{ path: ALPHA_DIR, reason: "a new folder stands at that path" }] } });
    // The list is asked for again, so every state shown is the host's.
    await callsOnce(page, "quarantine_list", 2);
    await answer(page, "quarantine_list", { value: quarantineList("moved") });
    await waitForLog(page, "Alpha Tool: 0 items restored; 1 refused.");
    let [alphaView] = await quarantineView(page);
    assert.equal(alphaView.items[0], `${ALPHA_DIR} | Folder, 2.0 MB, moved | Restore ${ALPHA_DIR} | Not restored: a new folder stands at that path`);
    assert.equal(alphaView.result, "(failure) 0 items restored; 1 refused.");

    // The whole quarantine: no item list is sent; what came back loses its button.
    await dialog.getByRole("button", { name: `Restore all removed from Alpha Tool, ${alphaWhen}` }).click();
    assert.deepEqual((await callsOnce(page, "quarantine_restore", 2))[1], { quarantine: "20261214-231000-Alpha Tool" });
    await answer(page, "quarantine_restore", {
      value: { restored: [{ path: ALPHA_KEY }], refused: [{ path: ALPHA_DIR, reason: "a new folder stands at that path" }] },
    });
    await callsOnce(page, "quarantine_list", 3);
    await answer(page, "quarantine_list", { value: quarantineList("restored") });
    await waitForLog(page, "Alpha Tool: 1 item restored; 1 refused.");
    [alphaView] = await quarantineView(page);
    assert.deepEqual(alphaView.items, [
      `${ALPHA_DIR} | Folder, 2.0 MB, moved | Restore ${ALPHA_DIR} | Not restored: a new folder stands at that path`,
      `${ALPHA_KEY} | Registry key, size unknown, restored`,
    ]);
    assert.equal(alphaView.result, "1 item restored; 1 refused.");

    // A list that cannot be read says why; Refresh asks again.
    await dialog.getByRole("button", { name: "Refresh" }).click();
    await answer(page, "quarantine_list", { error: "the quarantine folder is not readable" });
    await waitForLog(page, "Could not list the quarantine: the quarantine folder is not readable");
    assert.equal(await page.locator("#quarantine-status").textContent(), "Could not list the quarantine: the quarantine folder is not readable");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
