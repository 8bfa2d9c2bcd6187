// The program table: badge, counters, formatting, sorting, search, selection
// and escaping.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowser } from "./support/browser.mjs";
import { program, demoPrograms } from "./support/programs.mjs";
import { withList, waitForLog, logLines, names, rowTexts, pageFn, answer, calls, idle, nextFrame, openWithList } from "./support/helpers.mjs";

let b;
before(async () => (b = await startBrowser()));
after(() => b?.close());

const openWith = (list, extra, options) => openWithList(b, list, extra, options);

const text = (page, id) => page.locator(`#${id}`).textContent();

test("elevation badge for true, false and a failed check", async () => {
  for (const [result, expected] of [
    [{ value: true }, ["Administrator", "auth-badge ok"]],
    [{ value: false }, ["Not elevated", "auth-badge pending"]],
    [{ error: "access denied" }, ["Elevation unknown", "auth-badge error"]],
  ]) {
    const { page, close } = await openWith([], { check_elevated: result });
    try {
      const badge = await page.evaluate(() => {
        const el = document.getElementById("elevation-badge");
        return [el.textContent, el.className];
      });
      assert.deepEqual(badge, expected);
    } finally {
      await close();
    }
  }
});

test("size, date and text helpers", async () => {
  const { page, close } = await openWith([]);
  try {
    const sizes = [
      [undefined, "—"],
      [null, "—"],
      ["12", "—"],
      [NaN, "—"],
      [0, "0 KB"],
      [0.5, "1 KB"],
      [512.4, "512 KB"],
      [1023.4, "1023 KB"],
      [1023.6, "1024 KB"],
      [1024, "1.0 MB"],
      [1075, "1.0 MB"],
      [1076, "1.1 MB"],
      [10239, "10.0 MB"],
      [10240, "10 MB"],
      [524288, "512 MB"],
      [1048575, "1024 MB"],
      [1048576, "1.0 GB"],
      [5400000, "5.1 GB"],
    ];
    for (const [kb, expected] of sizes) {
      assert.equal(await pageFn(page, "formatSize", kb), expected, `formatSize(${kb})`);
    }

    // en-US, as the browser context is set up.
    const dates = [
      [null, "—"],
      [undefined, "—"],
      ["", "—"],
      ["20240105", "Jan 5, 2024"],
      [" 20240105 ", "Jan 5, 2024"],
      ["20240230", "Mar 1, 2024"],
      ["20231301", "Jan 1, 2024"],
      ["20240300", "Feb 29, 2024"],
      ["00991231", "Dec 31, 1999"],
      ["00000101", "Jan 1, 1900"],
      ["Jan 2024", "Jan 2024"],
      ["  2024-01-05\t", "2024-01-05"],
      ["202401051", "202401051"],
      ["２０２４０１０５", "２０２４０１０５"],
    ];
    for (const [value, expected] of dates) {
      assert.equal(await pageFn(page, "formatInstallDate", value), expected, `formatInstallDate(${JSON.stringify(value)})`);
    }

    const sums = await pageFn(page, "sumSizeKb", [{ estimatedSizeKb: 10 }, { estimatedSizeKb: null }, {}, { estimatedSizeKb: 0 }, { estimatedSizeKb: "7" }]);
    assert.deepEqual(sums, { totalKb: 10, known: 2, missing: 3 });

    for (const [a, c, sign] of [
      ["Tool 9", "Tool 10", -1],
      ["apple", "Apple", 0],
      ["Éclair", "eclair", 0],
      ["alpha", "beta", -1],
      ["v2.10", "v2.9", 1],
    ]) {
      assert.equal(Math.sign(await pageFn(page, "compareText", a, c)), sign, `${a} vs ${c}`);
    }

    assert.equal(await pageFn(page, "escapeHtml", `<a href="x">&</a>`), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
    assert.equal(await pageFn(page, "escapeAttr", "a`b\"<&>"), "a&#96;b&quot;&lt;&amp;&gt;");
  } finally {
    await close();
  }
});

test("count label and selection bar texts", async () => {
  const cases = [
    [[], "0 programs · size unknown"],
    [[program({ displayName: "A", estimatedSizeKb: 12288 })], "1 program · 12 MB"],
    [[program({ displayName: "A" }), program({ displayName: "B" })], "2 programs · size unknown"],
    [[program({ displayName: "A", estimatedSizeKb: 1000 }), program({ displayName: "B" })], "2 programs · 1000 KB"],
  ];
  for (const [list, label] of cases) {
    const { page, close } = await openWith(list);
    try {
      assert.equal(await text(page, "count-label"), label);
      const overlays = await page.evaluate(() => ({
        loading: document.getElementById("loading-state").classList.contains("hidden"),
        empty: document.getElementById("empty-state").classList.contains("hidden"),
      }));
      assert.deepEqual(overlays, { loading: true, empty: list.length > 0 });
    } finally {
      await close();
    }
  }

  const { page, close } = await openWith([
    program({ displayName: "Sized", estimatedSizeKb: 2048 }),
    program({ displayName: "Unsized one" }),
    program({ displayName: "Unsized two" }),
  ]);
  try {
    const box = (i) => page.locator("#program-rows input[type=checkbox]").nth(i);
    await box(1).check();
    assert.deepEqual([await text(page, "selected-count"), await text(page, "selected-size")], ["1", "size unknown"]);
    await box(2).check();
    await box(0).check();
    // Unknown sizes add nothing.
    assert.deepEqual([await text(page, "selected-count"), await text(page, "selected-size")], ["3", "2.0 MB"]);
    assert.equal(await page.locator("#uninstall-btn").isEnabled(), true);
    await page.locator("#clear-btn").click();
    assert.deepEqual([await text(page, "selected-count"), await text(page, "selected-size")], ["0", "0 KB"]);
    assert.equal(await page.locator("#uninstall-btn").isEnabled(), false);
  } finally {
    await close();
  }
});

// Listed in an order that no column sorts them into.
const sortable = [
  program({ displayName: "Tool 10", category: "Utilities", publisher: "beta", displayVersion: "1.10", estimatedSizeKb: 500, installDate: "20230101" }),
  program({ displayName: "zephyr", category: "Media", publisher: "Alpha", displayVersion: "1.9", installDate: "20240101" }),
  program({ displayName: "Tool 9", category: "Cloud", publisher: null, displayVersion: "2.0", estimatedSizeKb: 9000, installDate: "Jan 2024" }),
  program({ displayName: "Äpfel", category: "Media", publisher: "Gamma", displayVersion: null, estimatedSizeKb: 500 }),
  program({ displayName: "banana", category: "Other", publisher: "alpha", displayVersion: "10.0", estimatedSizeKb: 0, installDate: "20220101" }),
];

test("sorting by every column, both directions", async () => {
  const { page, close } = await openWith(sortable);
  try {
    const header = (key) => page.locator(`.sort-btn[data-sort="${key}"]`);
    const indicators = () =>
      page.$$eval(".sort-btn", (bs) => bs.map((x) => `${x.dataset.sort}:${x.getAttribute("aria-pressed")}:${x.querySelector(".sort-ind").textContent}`).filter((s) => !s.endsWith(":false:")));

    // Name order is the initial one: accents and case ignored, numbers by value.
    assert.deepEqual(await names(page), ["Äpfel", "banana", "Tool 9", "Tool 10", "zephyr"]);
    assert.deepEqual(await indicators(), ["name:true:▲"]);

    const expectations = [
      // [click, expected order, indicator]
      ["name", ["zephyr", "Tool 10", "Tool 9", "banana", "Äpfel"], "name:true:▼"],
      // Absent category never happens in a scan; ties fall back to the name.
      ["category", ["Tool 9", "Äpfel", "zephyr", "banana", "Tool 10"], "category:true:▲"],
      ["category", ["Tool 10", "banana", "zephyr", "Äpfel", "Tool 9"], "category:true:▼"],
      // Absent publisher sorts as empty text, before every name.
      ["publisher", ["Tool 9", "banana", "zephyr", "Tool 10", "Äpfel"], "publisher:true:▲"],
      // Runs of digits compare by value: 1.9 before 1.10.
      ["version", ["Äpfel", "zephyr", "Tool 10", "Tool 9", "banana"], "version:true:▲"],
      // The first click on Size shows the largest first; absent sizes count as -1, and so does a
      // registry size of 0 (banana), which is no size at all: the two tie and go by name.
      ["size", ["Tool 9", "Tool 10", "Äpfel", "zephyr", "banana"], "size:true:▼"],
      ["size", ["banana", "zephyr", "Äpfel", "Tool 10", "Tool 9"], "size:true:▲"],
      // Raw text order: digits before letters, absent before all.
      ["installDate", ["Tool 9", "zephyr", "Tool 10", "banana", "Äpfel"], "installDate:true:▼"],
      ["installDate", ["Äpfel", "banana", "Tool 10", "zephyr", "Tool 9"], "installDate:true:▲"],
    ];
    for (const [key, order, indicator] of expectations) {
      await header(key).click();
      assert.deepEqual(await names(page), order, `after clicking ${key}`);
      assert.deepEqual(await indicators(), [indicator], `indicator after clicking ${key}`);
    }
  } finally {
    await close();
  }
});

test("sorting by status uses the latest status word", async () => {
  const { page, close } = await openWith(sortable);
  try {
    await page.evaluate((list) => {
      window.__fake.emit("uninstall-progress", { id: list[1].id, displayName: "zephyr", status: "running", message: null, exitCode: null });
      window.__fake.emit("uninstall-progress", { id: list[0].id, displayName: "Tool 10", status: "failed", message: null, exitCode: null });
    }, sortable);
    await nextFrame(page);
    await page.locator('.sort-btn[data-sort="status"]').click();
    assert.deepEqual(await names(page), ["Äpfel", "banana", "Tool 9", "Tool 10", "zephyr"]);
    await page.locator('.sort-btn[data-sort="status"]').click();
    assert.deepEqual(await names(page), ["zephyr", "Tool 10", "Tool 9", "banana", "Äpfel"]);
  } finally {
    await close();
  }
});

test("search over name, category, publisher, version and both date forms", async () => {
  const { page, close } = await openWith(sortable);
  try {
    const search = async (q) => {
      await page.locator("#search").fill(q);
      return names(page);
    };
    const cases = [
      ["tool", ["Tool 9", "Tool 10"]],
      ["  TOOL 1 ", ["Tool 10"]],
      ["media", ["Äpfel", "zephyr"]],
      ["gamma", ["Äpfel"]],
      ["1.9", ["zephyr"]],
      ["jan 1, 2024", ["zephyr"]],
      ["20220101", ["banana"]],
      ["jan 2024", ["Tool 9"]],
      ["—", ["Äpfel"]],
      ["", ["Äpfel", "banana", "Tool 9", "Tool 10", "zephyr"]],
    ];
    for (const [q, expected] of cases) {
      assert.deepEqual(await search(q), expected, `search ${JSON.stringify(q)}`);
    }
    assert.deepEqual(await search("no such thing"), []);
    assert.equal(await page.locator("#empty-state").isVisible(), true);
    assert.equal(await text(page, "empty-state"), "No programs match your search.");
    await search("tool");
    assert.equal(await page.locator("#empty-state").isVisible(), false);
  } finally {
    await close();
  }
});

const mixed = [
  program({ displayName: "Alpha", estimatedSizeKb: 100 }),
  program({ displayName: "Beta", estimatedSizeKb: 200 }),
  program({ displayName: "Gamma tool", estimatedSizeKb: 300 }),
  program({ displayName: "Guarded tool", protected: true, estimatedSizeKb: 400 }),
];

test("select visible, clear and the head checkbox skip protected rows", async () => {
  const { page, close } = await openWith(mixed);
  try {
    const head = () => page.$eval("#select-all", (x) => (x.indeterminate ? "indeterminate" : x.checked ? "checked" : "unchecked"));
    const selectedNames = () => page.$$eval("#program-rows tr.selected td.name-cell", (cs) => cs.map((c) => c.firstChild.textContent));

    assert.equal(await head(), "unchecked");
    await page.locator("#search").fill("tool");
    await page.locator("#select-visible-btn").click();
    assert.deepEqual(await selectedNames(), ["Gamma tool"]);
    assert.equal(await head(), "checked");
    await page.locator("#search").fill("");
    assert.equal(await head(), "indeterminate");
    assert.deepEqual([await text(page, "selected-count"), await text(page, "selected-size")], ["1", "300 KB"]);

    await page.locator("#select-all").click();
    assert.equal(await head(), "checked");
    assert.deepEqual(await selectedNames(), ["Alpha", "Beta", "Gamma tool"]);
    await page.locator("#select-all").click();
    assert.equal(await head(), "unchecked");
    assert.deepEqual(await selectedNames(), []);

    // Only protected rows visible: nothing to tick, the head box stays clear.
    await page.locator("#search").fill("guarded");
    assert.equal(await head(), "unchecked");
    await page.locator("#select-all").click();
    assert.deepEqual(await selectedNames(), []);
    assert.equal(await head(), "unchecked");
    assert.equal(await page.locator("#program-rows input").isDisabled(), true);
  } finally {
    await close();
  }
});

test("a reload keeps the selection of ids that remain; a newly protected one stops counting until cleared", async () => {
  const { page, close } = await openWith(mixed);
  try {
    await page.locator("#select-visible-btn").click();
    assert.equal(await text(page, "selected-count"), "3");
    const next = [{ ...mixed[0], protected: true }, mixed[2], mixed[3]];
    await page.evaluate(() => window.__fake.setAnswer("list_programs", null));
    await page.locator("#refresh-btn").click();
    await answer(page, "list_programs", { value: next });
    await waitForLog(page, "Loaded 3 programs.");
    assert.equal(await text(page, "selected-count"), "1");
    const alpha = page.locator("#program-rows tr", { hasText: "Alpha" });
    assert.equal(await alpha.getAttribute("class"), "selected protected");
    assert.equal(await alpha.locator("input").isDisabled(), true);
    assert.equal(await alpha.locator("input").isChecked(), true);
    await page.locator("#clear-btn").click();
    assert.equal(await alpha.getAttribute("class"), "protected");
    assert.equal(await alpha.locator("input").isChecked(), false);
  } finally {
    await close();
  }
});

test("program texts from the native side are shown literally, never as markup", async () => {
  const nasty = program({
    id: 'HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\x" onclick="window.__pwned=1" `',
    displayName: '<img src=x onerror="window.__pwned=1"><b>Bold</b>',
    publisher: "A & B <Co>",
    displayVersion: '"1.0"',
    category: "<i>Other</i>",
    installDate: "<script>window.__pwned=1</script>",
  });
  const { page, close } = await openWith([nasty, program({ displayName: "Plain" })]);
  try {
    await page.evaluate((id) => {
      window.__fake.emit("uninstall-progress", { id, displayName: "n", status: 'failed" onmouseover="window.__pwned=1', message: null, exitCode: null });
    }, nasty.id);
    await nextFrame(page);
    const [row] = await rowTexts(page);
    assert.deepEqual(row, [
      "",
      '<img src=x onerror="window.__pwned=1"><b>Bold</b>',
      "<i>Other</i>",
      "A & B <Co>",
      '"1.0"',
      "—",
      "<script>window.__pwned=1</script>",
      'failed" onmouseover="window.__pwned=1',
    ]);
    const shape = await page.evaluate(() => {
      const tr = document.querySelector("#program-rows tr");
      const pill = tr.querySelector(".status-pill");
      return {
        elements: tr.querySelectorAll("img, b, i, script").length,
        dataId: tr.querySelector("input").getAttribute("data-id"),
        inputAttributes: tr.querySelector("input").getAttributeNames(),
        label: tr.querySelector("input").getAttribute("aria-label"),
        pillAttributes: pill.getAttributeNames(),
        pwned: window.__pwned,
      };
    });
    assert.deepEqual(shape, { elements: 0, dataId: nasty.id, inputAttributes: ["type", "data-id", "tabindex", "aria-label", "aria-description"], label: `Select ${nasty.displayName}`, pillAttributes: ["class"], pwned: undefined });
    // The id round-trips exactly through the row's checkbox.
    await page.locator("#program-rows tr").first().locator("input").check();
    await page.locator("#program-rows tr").first().hover();
    assert.deepEqual(await page.evaluate(() => import("./main.js").then((m) => m.selectedPrograms().map((p) => p.id))), [nasty.id]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  } finally {
    await close();
  }
});

test("a program whose uninstaller runs with the user's own rights says so; a protected one does not", async () => {
  const { page, close } = await openWith([
    program({ displayName: "Alder Sync", hive: "HKCU", runsUnelevated: true }),
    program({ displayName: "Birch Tool" }),
    program({ displayName: "Cedar Core", protected: true, runsUnelevated: true }),
  ]);
  try {
    const rows = await page.$$eval("#program-rows tr[aria-rowindex]", (trs) =>
      trs.map((tr) => ({
        text: tr.querySelector("td.name-cell").textContent,
        description: tr.querySelector("input").getAttribute("aria-description"),
      })),
    );
    assert.deepEqual(rows, [
      { text: "Alder Sync runs without administrator rights", description: "Runs without administrator rights" },
      { text: "Birch Tool", description: null },
      { text: "Cedar Core (protected)", description: rows[2].description },
    ]);
    assert.match(rows[2].description, /^Protected: /);
  } finally {
    await close();
  }
});

test("a protected name carries its note", async () => {
  const { page, close } = await openWith([program({ displayName: "Core Runtime", protected: true })]);
  try {
    const cell = await page.$eval("#program-rows td.name-cell", (c) => c.innerHTML);
    assert.equal(cell, 'Core Runtime <span class="muted" title="Protected">(protected)</span>');
  } finally {
    await close();
  }
});

test("loading failures, probe requests and the show-system switch", async () => {
  const { page, close } = await b.open({ answers: { ...idle, probe_missing_sizes: { error: "probe is busy" } } });
  try {
    const list = [
      program({ displayName: "Known", estimatedSizeKb: 10, installLocation: "C:\\Known" }),
      program({ displayName: "Folder only", installLocation: "C:\\Apps\\F" }),
      program({ displayName: "Nothing to go on", installLocation: "", uninstallString: "" }),
      program({ displayName: "Uninstaller only", uninstallString: "C:\\U\\unins000.exe" }),
    ];
    assert.deepEqual(await calls(page, "list_programs").then(() => page.waitForFunction(() => window.__fake.pendingCommands().includes("list_programs"))).then(() => calls(page, "list_programs")), [{ showSystem: false }]);
    await answer(page, "list_programs", { value: list });
    await waitForLog(page, "Size probe failed to start: probe is busy");
    assert.deepEqual(await calls(page, "probe_missing_sizes"), [
      {
        items: [
          { id: list[1].id, installLocation: "C:\\Apps\\F", uninstallString: null },
          { id: list[3].id, installLocation: null, uninstallString: "C:\\U\\unins000.exe" },
        ],
      },
    ]);

    // A failed list keeps the previous rows and counters.
    await page.locator("#show-system").check();
    await answer(page, "list_programs", { error: "registry unreadable" });
    await waitForLog(page, "Failed to list programs: registry unreadable");
    assert.deepEqual(await calls(page, "list_programs"), [{ showSystem: false }, { showSystem: true }]);
    assert.equal((await names(page)).length, 4);
    assert.equal(await text(page, "count-label"), "4 programs · 10 KB");
    assert.equal(await page.locator("#loading-state").isVisible(), false);

    // A list where every size is known starts no probe and logs nothing about it.
    await page.locator("#refresh-btn").click();
    await answer(page, "list_programs", { value: [list[0]] });
    await waitForLog(page, "Loaded 1 programs.");
    assert.deepEqual(await logLines(page), [
      "Loaded 4 programs.",
      "Probing folder sizes for 2 program(s) in the background…",
      "Size probe failed to start: probe is busy",
      "Failed to list programs: registry unreadable",
      "Loaded 1 programs.",
    ]);
    assert.equal((await calls(page, "probe_missing_sizes")).length, 1);
  } finally {
    await close();
  }
});
