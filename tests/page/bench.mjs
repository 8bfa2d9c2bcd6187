// Benchmark of the page's drawing in Chromium, against a baseline in the same
// run that builds every row's plain markup from the raw fields (no filtering,
// sorting, formatting or escaping) and inserts all of them into the table in
// one step. Reports medians and ratios; it is not a pass/fail test.
//
// Scenarios:
//   list arrives     a new list of COUNT programs (ids never drawn before), from
//                    the shell's answer to the drawn table, with layout
//   sort flip        every row changes place, with layout
//   filter keystroke a search that keeps about a tenth of the rows, with layout
//   tick             a click on a row's box: time to the click's frame, and
//                    whether the row shows ticked in the next frame
//   size burst       300 size events posted as separate tasks at once: how
//                    many renders they cause and the longest frame meanwhile
//   keystroke→paint  real key presses typed into the search field (from
//                    Node, through the browser's input pipeline): time from
//                    the key's event to the first moment after the next paint;
//                    the baseline is a second search field whose handler
//                    writes the matching rows' plain markup into the table
import { startBrowser } from "./support/browser.mjs";
import { program } from "./support/programs.mjs";
import { withList, waitForLog } from "./support/helpers.mjs";
import { watchKeys, addBaselineField, keyFigures, keyLine } from "./support/key-timing.mjs";

const COUNT = Number(process.env.BENCH_PROGRAMS ?? 2000);
const RUNS = Number(process.env.BENCH_RUNS ?? 15);
const BURST = 300;

function makePrograms(n, suffix = "") {
  const first = ["Amber", "Birch", "Cobalt", "Drift", "Ember", "Fjord", "Granite", "Harbor", "Iris", "Juniper", "Kestrel", "Lumen", "Maple", "Nimbus", "Onyx", "Pine"];
  const second = ["Studio", "Player", "Sync", "Editor", "Tool", "Runtime", "Viewer", "Manager", "Suite", "Client", "Driver", "Helper"];
  const categories = ["Browsers", "Compression", "Media", "Imaging", "Documents", "Communication", "Gaming", "Development", "Security", "Cloud", "Runtimes", "Utilities", "Other"];
  const list = [];
  for (let i = 0; i < n; i++) {
    const name = `${first[i % first.length]} ${second[(i * 7) % second.length]} ${1 + (i % 37)}`;
    list.push(
      program({
        displayName: name,
        key: `{${String(i).padStart(8, "0")}-0000-4000-8000-000000000000}${suffix}`,
        hive: ["HKLM", "HKLM-WOW64", "HKCU", "HKCU-WOW64"][i % 4],
        publisher: i % 11 === 0 ? null : `${first[(i * 3) % first.length]} Software`,
        displayVersion: i % 13 === 0 ? null : `${i % 20}.${i % 7}.${i}`,
        installDate: i % 9 === 0 ? null : i % 17 === 0 ? "Jan 2024" : `20${10 + (i % 15)}${String(1 + (i % 12)).padStart(2, "0")}${String(1 + (i % 28)).padStart(2, "0")}`,
        estimatedSizeKb: i % 5 === 0 ? null : (i * 7919) % 5000000,
        category: categories[i % categories.length],
        protected: i % 23 === 0,
        installLocation: `C:\\Program Files\\App ${i}`,
      })
    );
  }
  return list.sort((a, b) => a.displayName.localeCompare(b.displayName));
}

// Runs in the page.
async function measure({ runs, burst }) {
  const m = await import("./main.js");
  const [listA, listB] = window.__benchLists;
  const tbody = document.getElementById("program-rows");
  const search = document.getElementById("search");
  const wrap = document.querySelector(".table-wrap");
  const nameSort = document.querySelector('.sort-btn[data-sort="name"]');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const layout = () => void tbody.getBoundingClientRect().height + document.body.offsetHeight;
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

  const baselineRows = (rows) => {
    let html = "";
    for (const p of rows) {
      html +=
        `<tr><td class="col-check"><input type="checkbox" data-id="${p.id}"></td>` +
        `<td class="name-cell">${p.displayName}</td><td class="muted">${p.category}</td>` +
        `<td class="muted">${p.publisher}</td><td class="muted">${p.displayVersion}</td>` +
        `<td class="muted">${p.estimatedSizeKb}</td><td class="muted col-date">${p.installDate}</td>` +
        `<td><span class="status-pill">—</span></td></tr>`;
    }
    const t = document.createElement("template");
    t.innerHTML = html;
    tbody.replaceChildren(t.content);
    layout();
  };
  const timeSync = (fn) => {
    const t0 = performance.now();
    fn();
    return performance.now() - t0;
  };

  // One scenario: the page's step and the baseline alternate, each after a
  // frame so neither inherits the other's pending work.
  async function pair(step, baselineList) {
    const page = [];
    const base = [];
    for (let i = 0; i < runs + 2; i++) {
      await frame();
      const b = timeSync(() => baselineRows(baselineList));
      m.render(); // the page takes its table back from the baseline's rows
      await frame();
      const p = await step(i);
      if (i >= 2) page.push(p), base.push(b);
    }
    return { page: median(page), baseline: median(base) };
  }

  const out = {};
  let flip = 0;
  out.listArrives = await pair(async () => {
    const next = flip++ % 2 ? listA : listB;
    window.__fake.setAnswer("list_programs", { value: next });
    const t0 = performance.now();
    await m.loadPrograms();
    layout();
    return performance.now() - t0;
  }, listA);

  out.sortFlip = await pair(async () => timeSync(() => (nameSort.click(), layout())), listA);

  const visibleAfterFilter = listA.filter((p) => p.displayName.toLowerCase().includes("tool"));
  out.filter = await pair(async (i) => {
    const t = timeSync(() => {
      search.value = i % 2 ? "tool" : "tool ";
      search.dispatchEvent(new Event("input"));
      layout();
    });
    return t;
  }, visibleAfterFilter);
  search.value = "";
  search.dispatchEvent(new Event("input"));
  out.filterRows = visibleAfterFilter.length;

  // Tick: click a drawn box; the frame after the click must show it ticked.
  wrap.scrollTop = 0;
  await frame();
  const ticks = [];
  let shownNextFrame = 0;
  const tickRuns = runs * 2;
  for (let i = 0; i < tickRuns; i++) {
    await frame();
    const box = tbody.querySelectorAll("input[data-id]:not(:disabled)")[1 + (i % 5)];
    const t0 = performance.now();
    box.click();
    const shown = await new Promise((r) => requestAnimationFrame(() => r(box.closest("tr").classList.contains("selected") === box.checked)));
    ticks.push(performance.now() - t0);
    if (shown) shownNextFrame += 1;
  }
  out.tick = { toFrame: median(ticks), max: Math.max(...ticks), shownNextFrame, runs: tickRuns };

  // Size burst: events as separate tasks, the way a native bridge posts them.
  await m.loadPrograms(); // fresh list with unknown sizes
  await frame();
  const unsized = window.__benchLists[flip % 2 ? 1 : 0].filter((p) => p.estimatedSizeKb === null).slice(0, burst);
  const ids = unsized.length === burst ? unsized.map((p) => p.id) : listA.slice(0, burst).map((p) => p.id);
  const rendersBefore = m.renderStats.renders;
  const frames = [];
  let last = performance.now();
  let running = true;
  const loop = (t) => {
    frames.push(t - last);
    last = t;
    if (running) requestAnimationFrame(loop);
  };
  requestAnimationFrame((t) => {
    last = t;
    requestAnimationFrame(loop);
  });
  await frame();
  const channel = new MessageChannel();
  let delivered = 0;
  const done = new Promise((resolve) => {
    channel.port1.onmessage = (ev) => {
      window.__fake.emit("program-size", { id: ev.data, estimatedSizeKb: 4096 });
      if (++delivered === ids.length) resolve();
    };
  });
  const tBurst = performance.now();
  for (const id of ids) channel.port2.postMessage(id);
  await done;
  const deliveredMs = performance.now() - tBurst;
  for (let i = 0; i < 5; i++) await frame();
  running = false;
  out.burst = {
    events: ids.length,
    renders: m.renderStats.renders - rendersBefore,
    longestFrame: Math.max(...frames.slice(1)),
    deliveredMs,
  };
  channel.port1.close();

  // One plain rebuild of all rows with layout: what each event used to cost.
  const oneBase = [];
  for (let i = 0; i < 5; i++) oneBase.push(timeSync(() => baselineRows(listA)));
  out.oneBaseline = median(oneBase);
  m.render();
  return out;
}

async function typeAndTime(page, fieldId, rounds) {
  await page.evaluate(watchKeys, fieldId);
  await page.focus(`#${fieldId}`);
  const keys = ["t", "o", "o", "l", "Backspace", "Backspace", "Backspace", "Backspace"];
  let pressed = 0;
  for (let i = 0; i < rounds; i++) {
    for (const key of keys) {
      await page.keyboard.press(key);
      // One key at a time: each is timed to its own paint.
      await page.waitForFunction((n) => window.__keyTimes.length >= n, ++pressed);
    }
  }
  return keyFigures(await page.evaluate(() => window.__keyTimes.slice()));
}

const listA = makePrograms(COUNT);
const listB = makePrograms(COUNT, "-b");
const b = await startBrowser();
try {
  const { page, errors } = await b.open({ answers: withList(listA) });
  await waitForLog(page, `Loaded ${COUNT} programs.`);
  await page.evaluate(([a, c]) => (window.__benchLists = [a, c]), [listA, listB]);
  const r = await page.evaluate(measure, { runs: RUNS, burst: BURST });
  const row = (label, rows, { page: p, baseline }) =>
    console.log(
      `${label.padEnd(17)} rows ${String(rows).padStart(4)}  page ${p.toFixed(2).padStart(7)} ms  baseline ${baseline.toFixed(2).padStart(7)} ms  ratio ${(p / baseline).toFixed(3)}x`
    );
  console.log(`Page benchmark: ${COUNT} programs, medians of ${RUNS} runs, Chromium headless, all timings include layout`);
  console.log(`Baseline: plain markup of the same rows inserted at once into the same table`);
  row("list arrives", COUNT, r.listArrives);
  row("sort flip", COUNT, r.sortFlip);
  row("filter keystroke", r.filterRows, r.filter);
  console.log(
    `tick              click to next frame median ${r.tick.toFrame.toFixed(2)} ms, max ${r.tick.max.toFixed(2)} ms; ` +
      `ticked in the next frame ${r.tick.shownNextFrame}/${r.tick.runs}; ratio to one plain rebuild ${(r.tick.toFrame / r.oneBaseline).toFixed(3)}x`
  );
  console.log(
    `size burst        ${r.burst.events} events as separate tasks (delivered in ${r.burst.deliveredMs.toFixed(1)} ms): ${r.burst.renders} render(s), ` +
      `longest frame ${r.burst.longestFrame.toFixed(2)} ms; one plain rebuild ${r.oneBaseline.toFixed(2)} ms, ratio ${(r.burst.longestFrame / r.oneBaseline).toFixed(3)}x`
  );

  // Keystroke to paint: the page's search field, then the baseline's, in the same page.
  const rounds = Math.max(2, Math.round(RUNS / 3));
  const pageKeys = await typeAndTime(page, "search", rounds);
  await page.evaluate(addBaselineField, listA);
  const baseKeys = await typeAndTime(page, "bench-search", rounds);
  console.log(`keystroke→paint   typing "tool" and erasing it over ${COUNT} rows (one frame is 16.7 ms)`);
  console.log(keyLine("  page", pageKeys));
  console.log(keyLine("  baseline", baseKeys));
  if (errors.length) throw errors[0];
} finally {
  await b.close();
}
