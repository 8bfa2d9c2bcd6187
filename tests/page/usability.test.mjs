// The page in a user's hands: keyboard-only use, screen reader names, long
// lists, failures shown where the user looks, and a batch one can follow.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowser } from "./support/browser.mjs";
import { program, demoPrograms, realisticPrograms } from "./support/programs.mjs";
import { withList, waitForLog, names, answer, emit, nextFrame, axNodes, drawnRows, calls, openWithList } from "./support/helpers.mjs";

let b;
before(async () => (b = await startBrowser()));
after(() => b?.close());

const openWith = (list, extra, options) => openWithList(b, list, extra, options);

const focusedLabel = (page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.id ?? null);
const selectedNames = (page) => page.$$eval("#program-rows tr.selected td.name-cell", (cs) => cs.map((c) => c.firstChild.textContent.trim()));
const wrapScroll = (page) => page.$eval(".table-wrap", (w) => w.scrollTop);

test("keyboard only: Tab, arrows and Space select rows, and focus stays put through a size event and a reload", async () => {
  const list = realisticPrograms(270);
  const { page, close } = await openWith(list);
  try {
    const shown = await names(page);
    await page.locator("#search").focus();
    // Tab on to the first row's box (toolbar, head box and sort buttons first).
    for (let i = 0; i < 20 && !String(await focusedLabel(page)).startsWith("Select "); i++) await page.keyboard.press("Tab");
    assert.equal(await focusedLabel(page), `Select ${shown[0]}`);

    await page.keyboard.press("Space");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Space");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Space");
    assert.deepEqual(await selectedNames(page), [shown[0], shown[2], shown[3]]);
    assert.equal(await page.locator("#selected-count").textContent(), "3");
    assert.equal(await focusedLabel(page), `Select ${shown[3]}`);

    // A size arrives for the focused row and for another one; then the tray
    // reloads the list. Focus stays on the same box each time.
    const target = list.find((p) => p.displayName === shown[3]);
    await emit(page, "program-size", { id: target.id, estimatedSizeKb: 777 });
    await emit(page, "program-size", { id: list[200].id, estimatedSizeKb: 5 });
    assert.equal(await focusedLabel(page), `Select ${shown[3]}`);
    await emit(page, "tray:action", "refresh");
    await waitForLog(page, "Loaded 270 programs.");
    await nextFrame(page);
    assert.equal((await calls(page, "list_programs")).length, 2);
    assert.equal(await focusedLabel(page), `Select ${shown[3]}`);

    // So the next move goes on from there rather than from the top, also
    // after Tab has left the table and Shift+Tab come back to it.
    await page.keyboard.press("Tab");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedLabel(page), `Select ${shown[3]}`);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Space");
    assert.deepEqual(await selectedNames(page), [shown[0], shown[2], shown[3], shown[4]]);
  } finally {
    await close();
  }
});

test("2,000 rows: only rows near the view are drawn, scrolling draws the rest, scroll position survives events and reloads", async () => {
  const list = realisticPrograms(2000);
  const { page, errors, close } = await openWith(list);
  try {
    const drawn = await drawnRows(page).count();
    assert.ok(drawn > 10 && drawn < 100, `${drawn} rows drawn`);
    assert.equal(await page.$eval(".program-table", (t) => t.getAttribute("aria-rowcount")), "2001");

    // The table is as tall as all its rows: scrolled to the end, the last
    // program is drawn and its index is the last one.
    await page.$eval(".table-wrap", (w) => (w.scrollTop = w.scrollHeight));
    await nextFrame(page);
    const lastIndex = await drawnRows(page).last().getAttribute("aria-rowindex");
    assert.equal(lastIndex, "2001");
    const topRow = () =>
      page.evaluate(() => {
        const w = document.querySelector(".table-wrap").getBoundingClientRect();
        return document.elementFromPoint(w.left + 200, w.top + 60).closest("tr").getAttribute("aria-rowindex");
      });

    await page.$eval(".table-wrap", (w) => (w.scrollTop = 20000));
    await nextFrame(page);
    const before = [await wrapScroll(page), await topRow()];
    await emit(page, "program-size", { id: list[1500].id, estimatedSizeKb: 4 });
    await emit(page, "uninstall-progress", { id: list[700].id, displayName: "x", status: "failed", message: "m", exitCode: 1 });
    await emit(page, "tray:action", "refresh");
    await waitForLog(page, "Loaded 2000 programs.");
    await nextFrame(page);
    assert.deepEqual([await wrapScroll(page), await topRow()], before);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("300 size events at once are drawn in one render, in the next frame", async () => {
  const list = realisticPrograms(2000);
  const { page, close } = await openWith(list);
  try {
    // Sizes for every drawn row and then for others, up to 300.
    const drawnIds = await page.$$eval("#program-rows input[data-id]", (xs) => xs.map((x) => x.getAttribute("data-id")));
    const ids = [...new Set([...drawnIds, ...list.map((p) => p.id)])].slice(0, 300);
    // Counted inside the page, so no frame can pass between the reads.
    const [before, during, after] = await page.evaluate(async (all) => {
      const m = await import("./main.js");
      const start = m.renderStats.renders;
      for (const id of all) window.__fake.emit("program-size", { id, estimatedSizeKb: 2048 });
      const mid = m.renderStats.renders;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return [start, mid, m.renderStats.renders];
    }, ids);
    assert.equal(during, before, "nothing is drawn while the events arrive");
    assert.equal(after, before + 1);
    const sizes = await page.$$eval("#program-rows tr:not(.row-spacer)", (rows) => rows.map((r) => r.cells[5].textContent));
    assert.ok(sizes.length > 10);
    assert.deepEqual([...new Set(sizes)], ["2.0 MB"]);
  } finally {
    await close();
  }
});

test("a first load that fails says why in the table and offers a retry; a later failure keeps the rows", async () => {
  const { page, close } = await b.open({ answers: withList([], { list_programs: { error: "registry unreadable" } }) });
  try {
    await waitForLog(page, "Failed to list programs: registry unreadable");
    const state = () =>
      page.evaluate(() => ({
        empty: document.getElementById("empty-state").classList.contains("hidden") ? null : document.getElementById("empty-state").innerText.replace(/\s+/g, " ").trim(),
        loading: !document.getElementById("loading-state").classList.contains("hidden"),
        failedLines: Array.from(document.querySelectorAll("#log .log-failed"), (l) => l.textContent.replace(/^\[[^\]]+\] /, "").trim()),
      }));
    assert.deepEqual(await state(), {
      empty: "Could not load the installed programs: registry unreadable Retry",
      loading: false,
      failedLines: ["Failed to list programs: registry unreadable"],
    });
    // The Retry button is reachable although the overlay lets clicks through.
    await page.evaluate(() => window.__fake.setAnswer("list_programs", null));
    await page.getByRole("button", { name: "Retry" }).click();
    await answer(page, "list_programs", { value: demoPrograms.slice(0, 3) });
    await waitForLog(page, "Loaded 3 programs.");
    assert.equal((await state()).empty, null);
    await page.locator("#search").fill("no such program");
    assert.equal((await state()).empty, "No programs match your search.");
    await page.locator("#search").fill("");

    await page.locator("#refresh-btn").click();
    await answer(page, "list_programs", { error: "scan failed" });
    await waitForLog(page, "Failed to list programs: scan failed");
    assert.equal((await state()).empty, null);
    assert.equal((await names(page)).length, 3);
  } finally {
    await close();
  }
});

test("a failure's reason is on its row: pill tooltip and the box's accessible description; the log marks failure lines", async () => {
  const { page, close } = await openWith(demoPrograms);
  try {
    const disk = demoPrograms[1];
    await emit(page, "uninstall-progress", { id: disk.id, displayName: disk.displayName, status: "failed", message: "Uninstaller exited with code 2", exitCode: 2 });
    await emit(page, "uninstall-progress", { id: demoPrograms[0].id, displayName: demoPrograms[0].displayName, status: "uninstalled", message: "Uninstalled successfully", exitCode: 0 });
    const row = page.locator("#program-rows tr", { hasText: "Disk Gauge" });
    assert.equal(await row.locator(".status-pill").textContent(), "failed");
    assert.equal(await row.locator(".status-pill").getAttribute("title"), "Uninstaller exited with code 2");

    const box = (await axNodes(page)).find((n) => n.role === "checkbox" && n.name === "Select Disk Gauge");
    assert.ok(box, "the row's box is named after the program");
    assert.equal(box.description, "Status failed: Uninstaller exited with code 2");

    const lines = await page.$$eval("#log .log-line", (ls) => ls.map((l) => [l.classList.contains("log-failed"), l.textContent.replace(/^\[[^\]]+\] /, "")]));
    assert.deepEqual(lines.slice(-2), [
      // The message names the code already: it is not said twice.
      [true, "Disk Gauge: failed — Uninstaller exited with code 2\n"],
      [false, "Cirrus Drive Sync: uninstalled — Uninstalled successfully (exit 0)\n"],
    ]);
  } finally {
    await close();
  }
});

test("accessible names: row boxes, the sorted column, the dialog and the log", async () => {
  const { page, close } = await openWith(demoPrograms);
  try {
    const ax = await axNodes(page);
    const boxes = ax.filter((n) => n.role === "checkbox" && n.name.startsWith("Select ") && n.name !== "Select all visible").map((n) => n.name);
    assert.deepEqual(boxes, demoPrograms.map((p) => `Select ${p.displayName}`));
    const log = ax.find((n) => n.role === "log");
    assert.equal(log?.name, "Activity log");

    const sortState = () => page.$$eval("th[aria-sort]", (ths) => ths.map((th) => `${th.querySelector(".sort-btn").dataset.sort}:${th.getAttribute("aria-sort")}`));
    assert.deepEqual(await sortState(), ["name:ascending"]);
    await page.locator('.sort-btn[data-sort="size"]').click();
    assert.deepEqual(await sortState(), ["size:descending"]);
    await page.locator('.sort-btn[data-sort="size"]').click();
    assert.deepEqual(await sortState(), ["size:ascending"]);

    await drawnRows(page).first().locator("input").check();
    await page.locator("#uninstall-btn").click();
    await page.locator("#confirm-dialog[open]").waitFor();
    const dialog = (await axNodes(page)).find((n) => n.role === "dialog");
    assert.equal(dialog?.name, "Confirm bulk uninstall");
    assert.equal(dialog?.props.modal, true);
  } finally {
    await close();
  }
});

test("a reload shows loading without covering the rows", async () => {
  const { page, close } = await openWith(demoPrograms);
  try {
    await page.evaluate(() => window.__fake.setAnswer("list_programs", null));
    await page.locator("#refresh-btn").click();
    const look = await page.evaluate(() => {
      const loading = document.getElementById("loading-state");
      const l = loading.getBoundingClientRect();
      const row = document.querySelector("#program-rows tr").getBoundingClientRect();
      const hit = document.elementFromPoint(row.left + 100, row.top + row.height / 2);
      return {
        shown: getComputedStyle(loading).display !== "none",
        text: loading.textContent,
        covers: l.height > 100,
        rowOnTop: hit?.closest("tr") !== null && !loading.contains(hit),
        background: getComputedStyle(loading).backgroundColor,
      };
    });
    assert.deepEqual(look, { shown: true, text: "Loading installed programs…", covers: false, rowOnTop: true, background: "rgb(255, 255, 255)" });
    await answer(page, "list_programs", { value: demoPrograms });
    await page.waitForFunction(() => document.getElementById("loading-state").classList.contains("hidden"));
  } finally {
    await close();
  }
});

test("rows of even height, sizes on one line and right-aligned, a selected row marked apart from a hovered one", async () => {
  const { page, close } = await openWith(realisticPrograms(270));
  try {
    const geometry = await page.$$eval("#program-rows tr:not(.row-spacer)", (rows) => ({
      heights: [...new Set(rows.map((r) => Math.round(r.getBoundingClientRect().height)))],
      sizes: rows.map((r) => {
        const c = r.cells[5];
        return { oneLine: c.scrollWidth <= c.clientWidth && c.getClientRects().length === 1, align: getComputedStyle(c).textAlign };
      }),
    }));
    assert.equal(geometry.heights.length, 1, `row heights ${geometry.heights}`);
    assert.ok(geometry.sizes.every((s) => s.oneLine && s.align === "right"));

    const mark = (i) => drawnRows(page).nth(i).evaluate((r) => [getComputedStyle(r).backgroundColor, getComputedStyle(r.cells[0]).boxShadow]);
    await drawnRows(page).nth(0).locator("input").check();
    await drawnRows(page).nth(1).hover();
    const [selectedBg, selectedBar] = await mark(0);
    const [hoveredBg, hoveredBar] = await mark(1);
    assert.notEqual(selectedBg, hoveredBg);
    assert.match(selectedBar, /inset/);
    assert.equal(hoveredBar, "none");
  } finally {
    await close();
  }
});

test("a batch one can follow: position, progress bar, the running row in view, a summary and Show failed", async () => {
  const list = realisticPrograms(270);
  const { page, close } = await openWith(list);
  try {
    // Three programs found by search, one near the top and two far down.
    const pick = ["Cirrus Drive Sync 1", "Ηχογράφος 15", "مشغل الوسائط 12"].map((n) => list.find((p) => p.displayName === n));
    for (const p of pick) {
      await page.locator("#search").fill(p.displayName);
      await page.locator("#program-rows tr", { hasText: p.displayName }).first().locator("input").check();
    }
    const sum = pick.reduce((s, p) => s + (p.estimatedSizeKb ?? 0), 0);
    const size = await page.evaluate((kb) => import("./main.js").then((m) => m.formatSize(kb)), sum);
    assert.equal((await page.locator(".selection-info").textContent()).trim(), `3 selected (2 hidden by the search)·${size}`);
    await page.locator("#search").press("Escape");
    assert.equal(await page.locator("#search").inputValue(), "");
    assert.equal((await page.locator(".selection-info").textContent()).trim(), `3 selected·${size}`);

    const targets = list.filter((p) => pick.includes(p)); // list order
    await page.locator("#uninstall-btn").click();
    const unknown = pick.filter((p) => p.estimatedSizeKb === null).length;
    assert.ok(unknown === 1, "the fixture has one unknown size among the three");
    assert.equal(await page.locator("#confirm-summary").textContent(), `3 programs · ${size} (1 size unknown)`);
    await page.locator("#confirm-ok").click();
    await waitForLog(page, "Starting uninstall of 3 program(s)…");
    const batchText = () => page.locator("#batch-text").textContent();
    assert.equal(await batchText(), "Uninstalling 3 programs…");

    const progress = (p, status, message) => emit(page, "uninstall-progress", { id: p.id, displayName: p.displayName, status, message, exitCode: null });
    await progress(targets[0], "running", "Starting silent uninstall…");
    await progress(targets[0], "uninstalled", "Uninstalled successfully");
    await progress(targets[1], "running", "Starting silent uninstall…");
    assert.equal(await batchText(), `Uninstalling 2 of 3 — ${targets[1].displayName}`);
    assert.deepEqual(await page.$eval("#batch-bar", (x) => [x.getAttribute("aria-valuenow"), x.getAttribute("aria-valuemax"), x.querySelector(".batch-bar-fill").style.width]), ["1", "3", "33.3333%"]);
    const inView = (p) =>
      page.evaluate((name) => {
        const wrap = document.querySelector(".table-wrap").getBoundingClientRect();
        const row = Array.from(document.querySelectorAll("#program-rows tr")).find((r) => r.cells[1]?.firstChild?.textContent.trim() === name);
        if (!row) return false;
        const r = row.getBoundingClientRect();
        return r.top >= wrap.top && r.bottom <= wrap.bottom;
      }, p.displayName);
    assert.equal(await inView(targets[1]), true);

    await progress(targets[1], "failed", "Uninstaller exited with code 1603");
    await progress(targets[2], "running", "Starting silent uninstall…");
    assert.equal(await inView(targets[2]), true);
    await progress(targets[2], "failed", "Program no longer found in registry");
    await page.evaluate(() => window.__fake.setAnswer("list_programs", null));
    await answer(page, "uninstall_selected", { value: null });
    await page.waitForFunction(() => window.__fake.pendingCommands().includes("list_programs"));
    await answer(page, "list_programs", { value: list.filter((p) => p !== targets[0]) });
    await waitForLog(page, "Loaded 269 programs.");
    assert.equal(await batchText(), "1 removed, 2 failed");
    assert.equal(await page.locator("#batch-bar").isVisible(), false);

    await page.locator("#show-failed-btn").click();
    assert.deepEqual((await names(page)).sort(), [targets[1].displayName, targets[2].displayName].sort());
    assert.equal(await page.locator("#show-failed-btn").textContent(), "Show all");
    await page.locator("#show-failed-btn").click();
    assert.equal(await page.$eval(".program-table", (t) => t.getAttribute("aria-rowcount")), "270");
  } finally {
    await close();
  }
});

test("keyboard shortcuts: Ctrl+F, Escape, a click on a name, Delete", async () => {
  const { page, close } = await openWith(demoPrograms);
  try {
    // A click on a name toggles its box; a protected name does nothing.
    await page.locator("#program-rows td.name-cell", { hasText: "Disk Gauge" }).click();
    await page.locator("#program-rows td.name-cell", { hasText: "Security Update" }).click();
    assert.deepEqual(await selectedNames(page), ["Disk Gauge"]);
    await page.locator("#program-rows td.name-cell", { hasText: "Disk Gauge" }).click();
    assert.deepEqual(await selectedNames(page), []);

    await drawnRows(page).nth(2).locator("input").focus();
    await page.keyboard.press("Control+f");
    assert.equal(await focusedLabel(page), "search");
    await page.keyboard.type("gauge");
    assert.deepEqual(await names(page), ["Disk Gauge"]);
    await page.keyboard.press("Escape");
    assert.equal((await names(page)).length, demoPrograms.length);

    // With nothing selected Delete opens nothing; in the search field it
    // edits the text.
    await drawnRows(page).nth(2).locator("input").focus();
    await page.keyboard.press("Delete");
    assert.equal(await page.locator("#confirm-dialog").evaluate((d) => d.open), false);
    await page.keyboard.press("Space");
    await page.locator("#search").focus();
    await page.keyboard.type("x");
    await page.keyboard.press("Home");
    await page.keyboard.press("Delete");
    assert.equal(await page.locator("#search").inputValue(), "");
    assert.equal(await page.locator("#confirm-dialog").evaluate((d) => d.open), false);
    await drawnRows(page).nth(2).locator("input").focus();
    await page.keyboard.press("Delete");
    assert.equal(await page.locator("#confirm-dialog").evaluate((d) => d.open), true);
    assert.deepEqual(await page.locator("#confirm-list li").allTextContents(), ["Ember Notes"]);

    // Confirmed by keyboard; the box is disabled during the batch and has
    // the focus again once the batch is over.
    await page.locator("#confirm-ok").focus();
    await page.keyboard.press("Enter");
    await waitForLog(page, "Starting uninstall of 1 program(s)…");
    await nextFrame(page);
    await page.evaluate(() => window.__fake.setAnswer("list_programs", null));
    await answer(page, "uninstall_selected", { value: null });
    await answer(page, "list_programs", { value: demoPrograms });
    await page.waitForFunction(() => document.getElementById("log").textContent.match(/Loaded 17 programs/g)?.length === 2);
    assert.equal(await focusedLabel(page), "Select Ember Notes");
  } finally {
    await close();
  }
});

test("protected rows say why, from the fields the list already carries", async () => {
  const cases = [
    [{ displayName: "Anything at all", systemComponent: true, protected: true }, "system component"],
    [{ displayName: "TIDEWICK", protected: true }, "this program"],
    [{ displayName: "Quorlith", protected: true }, "this program"],
    [{ displayName: "Security Update for Windows (KB5005565)", protected: true }, "Windows update"],
    [{ displayName: "Update for Keyboard (kbd)", protected: true }, "Windows update"],
    [{ displayName: "Microsoft Visual C++ 2015-2022 Redistributable (x64)", publisher: "Microsoft Corporation", protected: true }, "Microsoft runtime"],
    [{ displayName: "Microsoft Edge", publisher: "Microsoft Corporation", protected: true }, "Microsoft runtime"],
    [{ displayName: "Some Tool", protected: true }, null],
    [{ displayName: "Microsoft Visual C++ 2015-2022 Redistributable (x64)", publisher: "Someone" }, null],
  ];
  const list = cases.map(([f], i) => program({ ...f, key: `k${i}` }));
  const { page, close } = await openWith(list);
  try {
    const got = await page.evaluate((l) => import("./main.js").then((m) => l.map((p) => m.protectedReason(p))), list);
    assert.deepEqual(got, cases.map(([, r]) => r));

    const row = page.locator("#program-rows tr", { hasText: "Security Update" });
    assert.equal(await row.getAttribute("title"), "Protected: Windows update");
    assert.equal(await row.locator("input").getAttribute("title"), "Protected: Windows update");
    const box = (await axNodes(page)).find((n) => n.role === "checkbox" && n.name === "Select Security Update for Windows (KB5005565)");
    assert.equal(box.description, "Protected: Windows update");
    // The note keeps its own tooltip.
    assert.equal(await row.locator(".name-cell .muted").getAttribute("title"), "Protected");
  } finally {
    await close();
  }
});
