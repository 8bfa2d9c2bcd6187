// "Export list…": the page names the rows it shows, in the order shown, and the host's
// stand-in answers as the save dialog and the file would.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowser } from "./support/browser.mjs";
import { program } from "./support/programs.mjs";
import { answer, callsOnce, logLines, names, openWithList, waitForLog } from "./support/helpers.mjs";

let b;
before(async () => (b = await startBrowser()));
after(() => b?.close());

const apps = [
  program({ displayName: "Alpha Tool", publisher: "Zed", estimatedSizeKb: 10 }),
  program({ displayName: "Beta Tool", publisher: "Yak", estimatedSizeKb: 30 }),
  program({ displayName: "Core Runtime", protected: true }),
  program({ displayName: "Delta Tool", publisher: "Xu", estimatedSizeKb: 20 }),
];

test("the export names the visible rows in their order, and says where they went", async () => {
  const { page, errors, close } = await openWithList(b, apps);
  try {
    // Filtered to the tools and sorted by size, biggest first.
    await page.locator("#search").fill("tool");
    await page.locator(".sort-btn[data-sort=size]").click();
    const shown = await names(page);
    assert.deepEqual(shown, ["Beta Tool", "Delta Tool", "Alpha Tool"]);

    const byName = Object.fromEntries(apps.map((p) => [p.displayName, p.id]));
    await page.locator("#export-btn").click();
    const sent = await callsOnce(page, "export_programs", 1);
    assert.deepEqual(sent, [{ ids: shown.map((n) => byName[n]), showSystem: false }]);
    await answer(page, "export_programs", { value: { path: "C:\\out\\list.csv", format: "csv", count: 3 } });
    await waitForLog(page, "Exported 3 program(s) to C:\\out\\list.csv");

    // Cancelled in the dialog: nothing said. Refused: said, as a failure.
    const before = await logLines(page);
    await page.locator("#export-btn").click();
    await callsOnce(page, "export_programs", 2);
    await answer(page, "export_programs", { value: null });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.deepEqual(await logLines(page), before);

    await page.locator("#show-system").check();
    await waitForLog(page, "Loaded 4 programs.");
    await page.locator("#export-btn").click();
    const third = await callsOnce(page, "export_programs", 3);
    assert.equal(third[2].showSystem, true);
    await answer(page, "export_programs", { error: "Cannot write C:\\out\\list.csv" });
    await waitForLog(page, "Export failed: Cannot write C:\\out\\list.csv");
    assert.equal(await page.locator(".log-failed", { hasText: "Export failed" }).count(), 1);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
