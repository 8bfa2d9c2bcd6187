// Benchmark of the page's render pass in Chromium, against a baseline that
// builds the same rows' markup from the raw fields with no logic at all (no
// filtering, sorting, formatting or escaping) and inserts it the same way.
// Reports medians and ratios; it is not a pass/fail test.
import { startBrowser } from "./support/browser.mjs";
import { program } from "./support/programs.mjs";
import { withList, waitForLog } from "./support/helpers.mjs";

const COUNT = Number(process.env.BENCH_PROGRAMS ?? 2000);
const RUNS = Number(process.env.BENCH_RUNS ?? 40);

function makePrograms(n) {
  const first = ["Amber", "Birch", "Cobalt", "Drift", "Ember", "Fjord", "Granite", "Harbor", "Iris", "Juniper", "Kestrel", "Lumen", "Maple", "Nimbus", "Onyx", "Pine"];
  const second = ["Studio", "Player", "Sync", "Editor", "Tool", "Runtime", "Viewer", "Manager", "Suite", "Client", "Driver", "Helper"];
  const categories = ["Browsers", "Compression", "Media", "Imaging", "Documents", "Communication", "Gaming", "Development", "Security", "Cloud", "Runtimes", "Utilities", "Other"];
  const list = [];
  for (let i = 0; i < n; i++) {
    const name = `${first[i % first.length]} ${second[(i * 7) % second.length]} ${1 + (i % 37)}`;
    list.push(
      program({
        displayName: name,
        key: `{${String(i).padStart(8, "0")}-0000-4000-8000-000000000000}`,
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

// Runs in the page: times render() and the baseline, interleaved.
async function measure({ runs, query }) {
  const m = await import("./main.js");
  const search = document.getElementById("search");
  const tbody = document.getElementById("program-rows");

  search.value = query;
  m.render();
  const visibleIds = new Set(Array.from(tbody.querySelectorAll("input[data-id]"), (x) => x.getAttribute("data-id")));
  const all = await window.__fake.lastList;
  const rows = all.filter((p) => visibleIds.has(p.id));

  const baseline = () => {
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
  };
  const page = () => m.render();

  const time = (fn, layout) => {
    const t0 = performance.now();
    fn();
    if (layout) void tbody.getBoundingClientRect().height;
    return performance.now() - t0;
  };
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const out = {};
  for (const layout of [false, true]) {
    // Layout of a whole table is slow; fewer runs suffice for its median.
    const n = layout ? Math.max(5, Math.floor(runs / 4)) : runs;
    for (let i = 0; i < 3; i++) time(page, layout), time(baseline, layout);
    const a = [];
    const c = [];
    for (let i = 0; i < n; i++) {
      // Alternate the order so neither side always runs on a warm cache.
      if (i % 2) a.push(time(page, layout)), c.push(time(baseline, layout));
      else c.push(time(baseline, layout)), a.push(time(page, layout));
    }
    out[layout ? "withLayout" : "scriptOnly"] = { render: median(a), baseline: median(c) };
  }
  out.rows = rows.length;
  return out;
}

const list = makePrograms(COUNT);
const b = await startBrowser();
try {
  const { page, errors } = await b.open({ answers: withList(list) });
  await waitForLog(page, `Loaded ${COUNT} programs.`);
  await page.evaluate((l) => (window.__fake.lastList = l), list);
  const scenarios = [
    ["full render", ""],
    ["filter keystroke", "tool"],
  ];
  console.log(`Page render benchmark: ${COUNT} programs, median of ${RUNS} runs each (a quarter of that with layout), Chromium headless`);
  for (const [label, query] of scenarios) {
    const r = await page.evaluate(measure, { runs: RUNS, query });
    for (const kind of ["scriptOnly", "withLayout"]) {
      const { render, baseline } = r[kind];
      console.log(
        `${label.padEnd(17)} ${kind === "scriptOnly" ? "script+DOM" : "+layout   "}  rows ${String(r.rows).padStart(4)}  ` +
          `render ${render.toFixed(2).padStart(7)} ms  baseline ${baseline.toFixed(2).padStart(7)} ms  ratio ${(render / baseline).toFixed(2)}x`
      );
    }
  }
  if (errors.length) throw errors[0];
} finally {
  await b.close();
}
