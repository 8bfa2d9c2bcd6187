// The page on a small screen and by keyboard: it fits 1366×768, every
// control shows its focus, every text reads at 4.5:1, the table moves by
// arrow keys, a running batch shows its clocks, and the words are plain.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startBrowser } from "./support/browser.mjs";
import { program, demoPrograms, realisticPrograms } from "./support/programs.mjs";
import { waitForLog, emit, answer, calls, callsOnce, logLines, names, nextFrame, pageFn, drawnRows, openWithList, axNodes } from "./support/helpers.mjs";

const artifacts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../build/page-artifacts");

let b;
before(async () => {
  b = await startBrowser();
  await mkdir(artifacts, { recursive: true });
});
after(() => b?.close());

const openWith = (list, extra, options) => openWithList(b, list, extra, options);
const focusedLabel = (page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.id ?? null);
const selectedNames = (page) => page.$$eval("#program-rows tr.selected td.name-cell", (cs) => cs.map((c) => c.firstChild.textContent.trim()));

// Runs `fn` at another viewport size and puts the tab's usual size back.
async function atSize(page, width, height, fn) {
  await page.setViewportSize({ width, height });
  try {
    return await fn();
  } finally {
    await page.setViewportSize({ width: 1153, height: 794 });
  }
}

// A batch of `targets` started through the dialog, its uninstall call left pending.
async function startBatch(page, targets) {
  for (const p of targets) await page.locator("#program-rows tr", { hasText: p.displayName }).first().locator("input").check();
  await page.locator("#uninstall-btn").click();
  await page.locator("#confirm-ok").click();
  await waitForLog(page, `Starting uninstall of ${targets.length} program(s)…`);
}

const progress = (page, p, status, message = null, exitCode = null) =>
  emit(page, "uninstall-progress", { id: p.id, displayName: p.displayName, status, message, exitCode });

test("1366×768: every part is on screen, the newest log line whole; the log gives up its height before the table", async () => {
  const { page, close } = await openWith(demoPrograms, {}, { platform: "Win32" });
  try {
    await atSize(page, 1366, 768, async () => {
      for (let i = 0; i < 40; i++) await page.evaluate((n) => import("./main.js").then((m) => m.logLine(`Line ${n}`)), i);
      await nextFrame(page);
      const boxes = await page.evaluate(() => {
        const r = (sel) => {
          const b = document.querySelector(sel).getBoundingClientRect();
          return { top: b.top, bottom: b.bottom, left: b.left, right: b.right };
        };
        const log = document.getElementById("log");
        const lines = log.querySelectorAll(".log-line");
        const range = document.createRange();
        range.selectNodeContents(lines[lines.length - 1]);
        const rects = Array.from(range.getClientRects());
        return {
          parts: Object.fromEntries([".titlebar", ".toolbar", ".table-section", ".bottom", ".log-panel", "#uninstall-btn", "#clear-log-btn"].map((s) => [s, r(s)])),
          log: r("#log"),
          last: { top: Math.min(...rects.map((x) => x.top)), bottom: Math.max(...rects.map((x) => x.bottom)), text: lines[lines.length - 1].textContent },
          // Items on one line all overlap the first item's height band.
          toolbarRows: (() => {
            const items = Array.from(document.querySelectorAll(".toolbar > *"), (e) => e.getBoundingClientRect());
            return items.every((r) => r.top < items[0].bottom && r.bottom > items[0].top) ? 1 : 2;
          })(),
        };
      });
      for (const [name, box] of Object.entries(boxes.parts)) {
        assert.ok(box.top >= 0 && box.left >= 0 && box.bottom <= 768 && box.right <= 1366, `${name} at ${JSON.stringify(box)}`);
      }
      assert.match(boxes.last.text, /\] Line 39\n$/);
      assert.ok(boxes.last.top >= boxes.log.top && boxes.last.bottom <= boxes.log.bottom + 0.5, `newest line ${JSON.stringify(boxes.last)} in log ${JSON.stringify(boxes.log)}`);
      assert.equal(boxes.toolbarRows, 1, "the toolbar keeps to one line");
      await page.screenshot({ path: path.join(artifacts, "page-1366x768.png") });
    });

    // From tall to short: while the log is above its least height the table keeps its own.
    const heights = [];
    for (const h of [900, 768, 640, 560, 480, 420]) {
      heights.push(
        await atSize(page, 1366, h, () =>
          page.evaluate((vh) => {
            const height = (s) => document.querySelector(s).getBoundingClientRect().height;
            return { vh, table: height(".table-section"), log: height(".log-panel") };
          }, h)
        )
      );
    }
    // The log's full height in a tall window; going shorter, the table keeps at least its
    // comfortable height (320 px) until the log is down to its least height, then goes on to its own least.
    const logMin = Math.min(...heights.map((x) => x.log));
    const all = JSON.stringify(heights);
    assert.equal(heights[0].log, 160, all);
    assert.ok(logMin >= 72 && logMin < 160, `log least height ${logMin}: ${all}`);
    for (const h of heights) {
      if (h.log > logMin + 0.5) assert.ok(h.table >= 319.5, `the table is below 320px while the log has room to give: ${all}`);
    }
    assert.ok(heights.some((x) => x.log < 160 && x.log > logMin), `the log shrinks gradually: ${all}`);
    assert.ok(heights.at(-1).table >= 120 && heights.at(-1).table < 320, `the table at 420px: ${all}`);
  } finally {
    await close();
  }
});

// In the page: every visible text's colour against what is drawn behind it,
// with the font size, for all elements that hold text of their own.
function textContrasts() {
  const parse = (c) => {
    let m = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(c);
    if (m) return [m[1] / 255, m[2] / 255, m[3] / 255, m[4] === undefined ? 1 : Number(m[4])];
    m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(c);
    if (m) return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
    // Any other notation (oklab from a colour mix...): the browser paints it on one pixel.
    const ctx = Object.assign(document.createElement("canvas"), { width: 1, height: 1 }).getContext("2d");
    ctx.fillStyle = "#010203";
    ctx.fillStyle = c;
    if (ctx.fillStyle === "#010203" && c.replace(/\s/g, "") !== "#010203") throw new Error(`colour not understood: ${c}`);
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    return [r / 255, g / 255, b / 255, a / 255];
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  const background = (el, pseudo) => {
    const layers = [];
    if (pseudo) layers.push(parse(getComputedStyle(el, pseudo).backgroundColor));
    for (let e = el; e; e = e.parentElement) {
      const bg = parse(getComputedStyle(e).backgroundColor);
      layers.push(bg);
      if (bg[3] === 1) break;
      if (e.tagName === "DIALOG") break;
    }
    let colour = [1, 1, 1, 1];
    if (layers.at(-1)[3] < 1) layers.push(parse(getComputedStyle(document.documentElement).backgroundColor));
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  };
  const lum = (c) => {
    const ch = c.slice(0, 3).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const out = [];
  for (const el of document.querySelectorAll("body *")) {
    const own = Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim() !== "");
    if (!own || el.closest("[aria-hidden=true], .hidden, svg") || el.closest("button:disabled")) continue;
    if (el.closest("dialog") && !el.closest("dialog[open]")) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const style = getComputedStyle(el);
    const fg = over(parse(style.color), background(el));
    out.push({
      what: `${el.tagName.toLowerCase()}${el.id ? "#" + el.id : ""}.${el.className || ""} "${el.textContent.trim().slice(0, 24)}"`,
      ratio: ratio(fg, background(el)),
      size: parseFloat(style.fontSize),
      bold: Number(style.fontWeight) >= 700,
      log: !!el.closest("#log"),
    });
  }
  const search = document.getElementById("search");
  if (search.value === "") {
    const ph = getComputedStyle(search, "::placeholder");
    out.push({ what: "search placeholder", ratio: ratio(over(parse(ph.color), background(search)), background(search)), size: parseFloat(ph.fontSize), bold: false, log: false });
  }
  return out;
}

function assertReadable(found, label) {
  const bad = found.filter((t) => {
    const large = t.size >= 24 || (t.size >= 18.66 && t.bold);
    return t.ratio < (large ? 3 : 4.5) || t.size < (t.log ? 11 : 12);
  });
  assert.deepEqual(bad.map((t) => `${t.what}: ${t.ratio.toFixed(2)}:1 at ${t.size}px`), [], label);
}

test("every text and status pill reads at 4.5:1 or better, at 12 px or more (the log 11 px), light and dark", async () => {
  const list = demoPrograms.map((p, i) => (i === 2 ? { ...p, runsUnelevated: true } : p));
  const words = ["queued", "running", "waiting", "uninstalled", "failed", "not-started", "Skipped"];
  for (const [colorScheme, platform] of [
    ["light", "Win32"],
    ["dark", "Win32"],
    ["light", "Linux x86_64"],
    ["dark", "Linux x86_64"],
  ]) {
    const label = `${colorScheme} ${platform}`;
    const { page, close } = await openWith(list, { check_elevated: { value: false } }, { colorScheme, platform });
    try {
      const targets = [list[0], list[1], list[3]];
      await startBatch(page, targets);
      await progress(page, targets[0], "running", "Starting…");
      // Every status word on some row, one of them selected and one hovered.
      for (let i = 0; i < words.length; i++) {
        const p = list[4 + i];
        await emit(page, "uninstall-progress", { id: p.id, displayName: p.displayName, status: words[i], message: "m", exitCode: null });
      }
      await page.evaluate(() => import("./main.js").then((m) => (m.logLine("plain line"), m.logLine("failed line", true))));
      await page.locator("#program-rows tr", { hasText: "Strongbox" }).hover();
      await nextFrame(page);
      const pills = await page.$$eval("#program-rows .status-pill", (ps) => [...new Set(ps.map((p) => p.className))]);
      assert.equal(pills.length, words.length + 1, `${label}: pills ${pills}`);
      assertReadable(await page.evaluate(textContrasts), `${label}, running batch`);

      await progress(page, targets[0], "uninstalled", "ok", 0);
      await emit(page, "uninstall-finished", null);
      await page.evaluate(() => window.__fake.setAnswer("list_programs", null));
      await answer(page, "uninstall_selected", { value: null });
      await page.waitForFunction(() => window.__fake.pendingCommands().includes("list_programs"));
      await answer(page, "list_programs", { value: list });
      await waitForLog(page, "Batch finished.");
      await page.locator("#program-rows tr", { hasText: "Ember Notes" }).locator("input").check();
      await page.mouse.move(5, 400);
      assertReadable(await page.evaluate(textContrasts), `${label}, summary and an enabled Uninstall button`);
      await page.locator("#uninstall-btn").click();
      await page.locator("#confirm-dialog[open]").waitFor();
      assertReadable(await page.evaluate(textContrasts), `${label}, the dialog`);
      await page.keyboard.press("Escape");

      // What the removed program left: both kinds of confidence and the user's data kept.
      await page.waitForFunction(() => window.__fake.pendingCommands().includes("leftovers_scan"));
      await answer(page, "leftovers_scan", {
        value: {
          programs: [{
            id: targets[0].id,
            name: targets[0].displayName,
            items: [
              { path: "C:\\Program Files\\Ember", kind: "folder", reason: "the install folder recorded for this program", confidence: "certain", sizeKb: 12 },
              { path: "HKCU\\Software\\Ember", kind: "registry-key", reason: "a key named exactly 'Ember'", confidence: "likely", sizeKb: null },
            ],
            reported: [{ path: "C:\\Users\\me\\Documents\\Ember", reason: "holds files saved after the uninstall started" }],
          }],
        },
      });
      await page.locator("#leftovers-dialog[open]").waitFor();
      assertReadable(await page.evaluate(textContrasts), `${label}, the leftovers`);
    } finally {
      await close();
    }
  }
});

// In the page: the focused element's outline and its contrast against what is behind it.
function focusRing() {
  const el = document.activeElement;
  const s = getComputedStyle(el);
  const parse = (c) => {
    const m = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(c) ?? /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(c);
    const k = c.startsWith("rgb") ? 255 : 1;
    return [m[1] / k, m[2] / k, m[3] / k, m[4] === undefined ? 1 : Number(m[4])];
  };
  let under = [1, 1, 1];
  const layers = [];
  for (let e = el.parentElement; e; e = e.parentElement) {
    const bg = parse(getComputedStyle(e).backgroundColor);
    layers.push(bg);
    if (bg[3] === 1) break;
  }
  for (const l of layers.reverse()) under = [0, 1, 2].map((i) => l[i] * l[3] + under[i] * (1 - l[3]));
  const lum = (c) => c.slice(0, 3).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [x, y] = [lum(parse(s.outlineColor)), lum(under)].sort((p, q) => q - p);
  return { what: el.id || el.getAttribute("aria-label") || el.className, style: s.outlineStyle, width: parseFloat(s.outlineWidth), ratio: (x + 0.05) / (y + 0.05), visible: el.matches(":focus-visible") };
}

test("a focus ring on every control, 3:1 against its background, seen in a screenshot", async () => {
  for (const colorScheme of ["light", "dark"]) {
    const { page, close } = await openWith(demoPrograms, {}, { colorScheme, platform: "Win32" });
    try {
      await drawnRows(page).nth(1).locator("input").check();
      await page.locator("#search").focus();
      // Everything Tab reaches from the search field, then the window buttons.
      const seen = [];
      for (let i = 0; i < 16 && (await page.evaluate(() => document.activeElement !== document.body)); i++) {
        seen.push(await page.evaluate(focusRing));
        await page.keyboard.press("Tab");
      }
      for (const action of ["minimize", "maximize", "close"]) {
        await page.evaluate((a) => document.querySelector(`[data-window-action="${a}"]`).focus(), action);
        seen.push(await page.evaluate(focusRing));
      }
      const names = seen.map((r) => r.what);
      for (const expected of ["search", "show-system", "refresh-btn", "clear-btn", "select-all", "Select Disk Gauge", "uninstall-btn", "clear-log-btn", "Close"]) {
        assert.ok(names.includes(expected), `${colorScheme}: Tab reaches ${expected} (${names})`);
      }
      for (const r of seen) {
        assert.equal(r.visible, true, `${colorScheme} ${r.what} matches :focus-visible`);
        assert.equal(r.style, "solid", `${colorScheme} ${r.what}`);
        assert.ok(r.width >= 2, `${colorScheme} ${r.what} ring ${r.width}px`);
        assert.ok(r.ratio >= 3, `${colorScheme} ${r.what} ring at ${r.ratio.toFixed(2)}:1`);
      }

      // The row box's ring is drawn (its cell clips overflow): the pixels around the box change.
      const box = drawnRows(page).nth(1).locator("input");
      const clip = await box.evaluate((x) => {
        const r = x.getBoundingClientRect();
        return { x: r.left - 5, y: r.top - 5, width: r.width + 10, height: r.height + 10 };
      });
      await page.evaluate(() => document.activeElement.blur());
      const plain = await page.screenshot({ clip });
      await box.focus();
      await page.keyboard.press("Shift"); // a key press makes programmatic focus show as keyboard focus
      const ringed = await page.screenshot({ clip, path: path.join(artifacts, `focus-ring-${colorScheme}.png`) });
      assert.notDeepEqual(ringed, plain, `${colorScheme}: the focused row box looks different`);
      const ringPixels = await page.evaluate(async ([b64, scheme]) => {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const ctx = canvas.getContext("2d");
        ctx.drawImage(bitmap, 0, 0);
        const d = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
        const ring = scheme === "light" ? [0x00, 0x67, 0xc0] : [0x6c, 0xcf, 0xff];
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - ring[0]) + Math.abs(d[i + 1] - ring[1]) + Math.abs(d[i + 2] - ring[2]) < 40) n++;
        return n;
      }, [ringed.toString("base64"), colorScheme]);
      assert.ok(ringPixels >= 30, `${colorScheme}: ${ringPixels} ring-coloured pixels around the focused box`);
    } finally {
      await close();
    }
  }
});

test("the table is one tab stop: arrows, Home/End and Page keys move between rows past protected ones, Space ticks; sort headers are one stop and say their state", async () => {
  const list = realisticPrograms(2000);
  const { page, close } = await openWith(list);
  try {
    const shown = await page.evaluate(() => import("./main.js").then((m) => m.visiblePrograms().map((p) => [p.displayName, p.protected])));
    const tickable = shown.filter(([, prot]) => !prot).map(([n]) => n);
    const rowIndexOf = (name) => String(shown.findIndex(([n]) => n === name) + 2);
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        const tr = el.closest("tr");
        const wrap = document.querySelector(".table-wrap").getBoundingClientRect();
        const head = document.querySelector(".program-table thead").getBoundingClientRect();
        const r = tr ? tr.getBoundingClientRect() : null;
        return { label: el.getAttribute("aria-label"), row: tr?.getAttribute("aria-rowindex"), inView: !!r && r.top >= head.bottom - 0.5 && r.bottom <= wrap.bottom + 0.5 };
      });

    // From the head box, one Tab reaches the header row and the next the first row.
    await page.locator("#select-all").focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.sort), "name");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.sort), "publisher");
    await page.keyboard.press("Enter");
    const header = (await axNodes(page)).find((n) => n.role === "button" && n.name.startsWith("Publisher"));
    assert.match(header.description, /^sorted ascending; press to sort descending$/);
    assert.equal(await page.$eval('.sort-btn[data-sort="publisher"]', (x) => x.closest("th").getAttribute("aria-sort")), "ascending");
    await page.keyboard.press("End");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.sort), "status");
    await page.keyboard.press("Home");
    await page.keyboard.press("Enter"); // back to the name order
    await page.keyboard.press("Tab");
    assert.deepEqual(await focused(), { label: `Select ${tickable[0]}`, row: rowIndexOf(tickable[0]), inView: true });
    const tabbable = await page.$$eval("#program-rows input, .sort-btn", (xs) => xs.filter((x) => x.tabIndex === 0).length);
    assert.equal(tabbable, 2, "one row box and one sort button take Tab");

    await page.keyboard.press("End");
    assert.deepEqual(await focused(), { label: `Select ${tickable.at(-1)}`, row: rowIndexOf(tickable.at(-1)), inView: true });
    await page.keyboard.press("Home");
    assert.deepEqual(await focused(), { label: `Select ${tickable[0]}`, row: rowIndexOf(tickable[0]), inView: true });
    await page.keyboard.press("ArrowUp");
    assert.equal((await focused()).label, `Select ${tickable[0]}`, "Up on the first row stays");

    // Page Down moves about a screenful and keeps the row in view.
    await page.keyboard.press("PageDown");
    const paged = await focused();
    const pagedBy = Number(paged.row) - Number(rowIndexOf(tickable[0]));
    assert.ok(pagedBy >= 8 && pagedBy <= 30 && paged.inView, `Page Down moved ${pagedBy} rows: ${JSON.stringify(paged)}`);
    await page.keyboard.press("PageUp");
    assert.equal((await focused()).label, `Select ${tickable[0]}`);

    // Down past a protected row lands on the next one that can be ticked, and Space ticks it.
    const protectedAt = shown.findIndex(([, prot]) => prot);
    const before = shown.slice(0, protectedAt).filter(([, prot]) => !prot).at(-1)[0];
    const after = shown.slice(protectedAt + 1).find(([, prot]) => !prot)[0];
    await page.$eval(".table-wrap", (w, i) => (w.scrollTop = Math.max(0, i - 3) * document.querySelector("#program-rows tr:not(.row-spacer)").offsetHeight), protectedAt);
    await nextFrame(page);
    await nextFrame(page);
    await page.locator(`#program-rows input[aria-label=${JSON.stringify(`Select ${before}`)}]`).focus();
    assert.equal((await focused()).label, `Select ${before}`);
    await page.keyboard.press("ArrowDown");
    assert.equal((await focused()).label, `Select ${after}`);
    await page.keyboard.press("Space");
    assert.deepEqual(await selectedNames(page), [after]);
  } finally {
    await close();
  }
});

test("a fast scroll meets drawn rows: a whole screen beyond each edge is drawn before the page hears of the scroll", async () => {
  const list = realisticPrograms(2000);
  const { page, close } = await openWith(list);
  try {
    for (const zoom of [1, 1.5]) {
      await pageFn(page, "setZoom", zoom, false);
      await nextFrame(page);
      await nextFrame(page);
      for (const start of [0, 30000, 45000]) {
        await page.$eval(".table-wrap", (w, top) => (w.scrollTop = top), start);
        await nextFrame(page);
        await nextFrame(page);
        // Jump a screen down, then two screens up from there, reading what is
        // drawn before any scroll handler or frame has run.
        const blanks = await page.evaluate(() => {
          const wrap = document.querySelector(".table-wrap");
          const head = document.querySelector(".program-table th").getBoundingClientRect();
          const probe = () => {
            const r = wrap.getBoundingClientRect();
            const misses = [];
            for (let y = head.bottom + 2; y < r.bottom - 2; y += 7) {
              const hit = document.elementFromPoint(r.left + 100, y)?.closest("tr");
              if (!hit || hit.classList.contains("row-spacer")) misses.push(Math.round(y - r.top));
            }
            return misses;
          };
          const screen = wrap.clientHeight;
          const results = [];
          wrap.scrollTop += screen;
          results.push(probe());
          wrap.scrollTop -= screen;
          results.push(probe());
          return results;
        });
        assert.deepEqual(blanks, [[], []], `zoom ${zoom}, from ${start}: blank spots (px from the top) ${JSON.stringify(blanks)}`);
      }
    }
  } finally {
    await close();
  }
});

test("a running uninstall shows its time and the batch's; the dot beats unless reduced motion is asked for", async () => {
  const { page, close } = await openWith(demoPrograms);
  try {
    assert.deepEqual(
      await page.evaluate(() => import("./main.js").then((m) => [0, 999, 59999, 61000, 600000, 3599000, 3600000, 36061000].map(m.formatElapsed))),
      ["0:00", "0:00", "0:59", "1:01", "10:00", "59:59", "1:00:00", "10:01:01"]
    );
    // The page's clock is the test's: time moves only when the test says so.
    await page.evaluate(() => {
      let now = Date.now();
      Date.now = () => now;
      window.__advance = (ms) => (now += ms);
    });
    const advance = (ms) => page.evaluate((x) => window.__advance(x), ms);
    const targets = [demoPrograms[1], demoPrograms[3]];
    await startBatch(page, targets);
    assert.equal(await page.locator("#batch-elapsed").textContent(), "0:00");
    await progress(page, targets[0], "running", "Starting…");
    const row = page.locator("#program-rows tr", { hasText: targets[0].displayName });
    assert.equal(await row.locator(".elapsed").textContent(), "0:00");
    // The clocks move on their own, without any event.
    await advance(65_000);
    const waitText = (selector, text) =>
      page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, text], { timeout: 5000 }).catch(() => {
        throw new Error(`${selector} did not show ${text} within 5 s`);
      });
    await waitText("#program-rows .elapsed", "1:05");
    await waitText("#batch-elapsed", "1:05");
    const beat = () => row.locator(".status-pill").evaluate((p) => getComputedStyle(p, "::before").animationName);
    assert.equal(await beat(), "pill-beat");
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.equal(await beat(), "none");
    await page.emulateMedia({ reducedMotion: "no-preference" });

    // Waiting for the user is the same run; the next program starts from 0:00 and the first loses its clock.
    await progress(page, targets[0], "waiting", "Waiting");
    assert.equal(await row.locator(".elapsed").textContent(), "1:05");
    await progress(page, targets[0], "uninstalled", "ok", 0);
    await progress(page, targets[1], "running", "Starting…");
    assert.equal(await row.locator(".elapsed").count(), 0);
    assert.equal(await page.locator("#program-rows tr", { hasText: targets[1].displayName }).locator(".elapsed").textContent(), "0:00");
    await page.evaluate(() => window.__fake.setAnswer("list_programs", null));
    await answer(page, "uninstall_selected", { value: null });
    await answer(page, "list_programs", { value: demoPrograms });
    await waitForLog(page, "Loaded 17 programs.");
    assert.equal(await page.locator("#batch-elapsed").isVisible(), false);
    assert.equal(await page.locator("#program-rows .elapsed").count(), 0);
  } finally {
    await close();
  }
});

test("plain words: the filtered count, Clear selection, a click anywhere on a row, exit codes said once with their meaning", async () => {
  const { page, close } = await openWith(demoPrograms);
  try {
    const count = () => page.locator("#count-label").textContent();
    assert.match(await count(), /^17 programs · /);
    await page.locator("#search").fill("gauge");
    assert.match(await count(), /^1 of 17 programs · /);
    await page.locator("#search").fill("zzz");
    assert.match(await count(), /^0 of 17 programs · /);
    await page.locator("#search").fill("");
    assert.equal(await page.locator("#clear-btn").textContent(), "Clear selection");

    // Anywhere on a row but its buttons: publisher, size, status cells.
    const row = (name) => page.locator("#program-rows tr", { hasText: name });
    await row("Disk Gauge").locator("td").nth(3).click();
    await row("Ember Notes").locator("td").nth(5).click();
    await row("Security Update").locator("td").nth(3).click();
    assert.deepEqual(await selectedNames(page), ["Disk Gauge", "Ember Notes"]);
    await row("Ember Notes").locator("td").nth(7).click();
    assert.deepEqual(await selectedNames(page), ["Disk Gauge"]);
    // The box itself ticks once, not twice.
    await row("Pebble").locator("input").click();
    assert.deepEqual(await selectedNames(page), ["Disk Gauge", "Pebble Archiver 23.01"]);
    await page.locator("#clear-btn").click();
    assert.deepEqual(await selectedNames(page), []);

    const cases = [
      ["Uninstaller exited with code 1603", 1603, "Uninstaller exited with code 1603: the installer hit a fatal error"],
      ["Uninstaller exited with code 1605", 1605, "Uninstaller exited with code 1605: not installed"],
      ["Uninstaller exited with code 1618", 1618, "Uninstaller exited with code 1618: another installation is in progress"],
      ["Uninstaller exited with code 1619", 1619, "Uninstaller exited with code 1619: the package could not be opened"],
      ["Uninstalled (reboot required)", 3010, "Uninstalled (reboot required) (exit 3010: restart needed)"],
      ["Uninstaller exited with code 2", 2, "Uninstaller exited with code 2"],
      ["Uninstaller exited with code 16030", 1603, "Uninstaller exited with code 16030 (exit 1603: the installer hit a fatal error)"],
      ["Uninstalled successfully", 0, "Uninstalled successfully (exit 0)"],
      ["Code -1 from the runner", -1, "Code -1 from the runner"],
      ["", 1618, "(exit 1618: another installation is in progress)"],
      ["No exit code", null, "No exit code"],
    ];
    for (const [message, code, expected] of cases) {
      assert.equal(await pageFn(page, "outcomeText", message, code), expected, `${message} / ${code}`);
    }
    // The row's tooltip carries the same words as the log.
    const disk = demoPrograms[1];
    await progress(page, disk, "failed", "Uninstaller exited with code 1618", 1618);
    assert.equal((await logLines(page)).at(-1), "Disk Gauge: failed — Uninstaller exited with code 1618: another installation is in progress");
    assert.equal(await row("Disk Gauge").locator(".status-pill").getAttribute("title"), "Uninstaller exited with code 1618: another installation is in progress");
  } finally {
    await close();
  }
});

test("the confirmation lists the table's order; above 20 programs it says how many and that they run one after another", async () => {
  const many = Array.from({ length: 25 }, (_, i) => program({ displayName: `App ${String(i).padStart(2, "0")}`, estimatedSizeKb: (i * 37) % 11 === 0 ? null : 100 + ((i * 37) % 11), uninstallString: "x" }));
  const { page, close } = await openWith(many);
  try {
    // Sorted by size, largest first; three ticked, one of them then hidden by a search.
    await page.locator('.sort-btn[data-sort="size"]').click();
    const table = await names(page);
    const picks = [table[20], table[2], table[9]];
    for (const n of picks) await page.locator("#program-rows tr", { hasText: n }).locator("input").check();
    await page.locator("#search").fill(table[2]);
    await page.locator("#uninstall-btn").click();
    const order = table.filter((n) => picks.includes(n));
    assert.deepEqual(await page.locator("#confirm-list li").allTextContents(), order);
    assert.equal(await page.locator("#confirm-many").isVisible(), false);
    await page.locator("#confirm-ok").click();
    const [sent] = await callsOnce(page, "uninstall_selected", 1);
    assert.deepEqual(sent.ids, order.map((n) => many.find((p) => p.displayName === n).id), "the batch runs in the order shown");
    await page.evaluate(() => window.__fake.setAnswer("list_programs", null));
    await answer(page, "uninstall_selected", { value: null });
    await answer(page, "list_programs", { value: many });
    await waitForLog(page, "Loaded 25 programs.");
    await page.locator("#search").fill("");

    for (const [n, line] of [
      [20, null],
      [21, "You are about to remove 21 programs. They are uninstalled one after another, which can take a long time."],
      [25, "You are about to remove 25 programs. They are uninstalled one after another, which can take a long time."],
    ]) {
      await page.locator("#clear-btn").click();
      for (const name of (await names(page)).slice(0, n)) await page.locator("#program-rows tr", { hasText: name }).locator("input").check();
      await page.locator("#uninstall-btn").click();
      await page.locator("#confirm-dialog[open]").waitFor();
      assert.equal(await page.locator("#confirm-many").isVisible(), line !== null, `${n} programs`);
      if (line) assert.equal(await page.locator("#confirm-many").textContent(), line);
      await page.keyboard.press("Escape");
    }
  } finally {
    await close();
  }
});

test("a registry size of 0 is unknown: shown as a dash, counted as unknown and sent to be measured", async () => {
  const zero = program({ displayName: "Zero Sized", estimatedSizeKb: 0, installLocation: "C:\\Program Files\\Zero" });
  const real = program({ displayName: "Real Sized", estimatedSizeKb: 96, installLocation: "C:\\Program Files\\Real" });
  const { page, close } = await openWith([real, zero]);
  try {
    const size = (n) => page.locator("#program-rows tr", { hasText: n }).locator("td").nth(5).textContent();
    assert.deepEqual([await size("Zero Sized"), await size("Real Sized")], ["—", "96 KB"]);
    assert.deepEqual((await calls(page, "probe_missing_sizes"))[0].items.map((x) => x.id), [zero.id]);
    await emit(page, "program-size", { id: zero.id, estimatedSizeKb: 5000 });
    assert.equal(await size("Zero Sized"), "4.9 MB");
  } finally {
    await close();
  }
});

test("Ctrl+plus, minus and 0 zoom the page and the level is remembered; reload keys and the browser's menu are off; maximise turns into Restore", async () => {
  const { page, close } = await openWith(demoPrograms);
  try {
    const zoom = () => page.evaluate(() => [document.documentElement.style.zoom, localStorage.getItem("tidewick.zoom")]);
    await page.evaluate(() => localStorage.clear());
    await page.locator("#search").focus();
    await page.keyboard.press("Control+Equal");
    await page.keyboard.press("Control+Equal");
    assert.deepEqual(await zoom(), ["1.25", "1.25"]);
    await page.keyboard.press("Control+Minus");
    assert.deepEqual(await zoom(), ["1.1", "1.1"]);
    assert.equal(await page.locator("#search").inputValue(), "", "the keys type nothing");

    // A new load of the page (a new start) comes back at the remembered level.
    const again = await openWith(demoPrograms);
    assert.deepEqual(await zoom(), ["1.1", "1.1"]);
    await again.page.keyboard.press("Control+0");
    assert.deepEqual(await zoom(), ["", null]);
    // A stored level that is not one of the steps is ignored.
    await page.evaluate(() => localStorage.setItem("tidewick.zoom", "40"));
    await openWith(demoPrograms);
    assert.deepEqual(await zoom(), ["", "40"]);
    await page.evaluate(() => localStorage.clear());

    // Reload keys and the context menu are refused (the page would lose its log).
    await page.evaluate(() => {
      window.__stillHere = true;
      window.__refused = [];
      window.addEventListener("keydown", (e) => {
        if (!["Control", "Shift"].includes(e.key)) window.__refused.push(`${e.key}:${e.defaultPrevented}`);
      });
    });
    await page.locator("#program-rows td").nth(3).click();
    for (const key of ["F5", "Control+r", "Control+Shift+R", "Control+F5"]) await page.keyboard.press(key);
    assert.deepEqual(await page.evaluate(() => [window.__stillHere, window.__refused]), [true, ["F5:true", "r:true", "R:true", "F5:true"]]);
    const menu = (sel) => page.$eval(sel, (el) => el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    assert.deepEqual([await menu("#program-rows td"), await menu("#log"), await menu(".titlebar"), await menu("#search")], [false, false, false, true]);

    // Maximise: the button says Restore once the window is maximised, and back.
    const button = () => page.$eval('[data-window-action="maximize"]', (x) => [x.title, x.getAttribute("aria-label"), x.querySelector("path").getAttribute("d")]);
    const [, , maximizeIcon] = await button();
    await page.locator('[data-window-action="maximize"]').click();
    await page.waitForFunction(() => document.querySelector('[data-window-action="maximize"]').title === "Restore");
    const restored = await button();
    assert.deepEqual(restored.slice(0, 2), ["Restore", "Restore"]);
    assert.notEqual(restored[2], maximizeIcon);
    // The window maximised by other means (a double click on the title bar) and restored the same way.
    await page.evaluate(() => {
      window.__fake.win.maximized = false;
      window.dispatchEvent(new Event("resize"));
    });
    await page.waitForFunction(() => document.querySelector('[data-window-action="maximize"]').title === "Maximize");
    assert.deepEqual(await button(), ["Maximize", "Maximize", maximizeIcon]);
  } finally {
    await close();
  }
});
