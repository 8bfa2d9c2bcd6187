// Keystroke to paint, timed inside the page: used by the Chromium benchmark
// (bench.mjs, which hands these functions to the browser) and by the start-up
// measurement of the GTK view (tests/e2e/fit_test.py, which runs this file's
// text in the real page). Both functions must stay self-contained.

// Times each key pressed in the field `fieldId` from the key's event stamp to
// the first moment after the next paint, in window.__keyTimes. A frame's
// callbacks run before it is painted, so the end is taken in a task queued
// from the next animation frame, which runs once that frame is painted. Each
// time is split in three: the key waiting to be handled (event stamp to
// keydown handler), the page's own work (keydown to the end of the field's
// input handlers, which includes the table's render and its layout when the
// render forces one), and the rest (style, layout, paint, frame scheduling).
export function watchKeys(fieldId) {
  const field = document.getElementById(fieldId);
  window.__keyTimes = [];
  let current = null;
  field.addEventListener(
    "keydown",
    (ev) => {
      // WebKitGTK stamps key events with the X server's time, which can run
      // ahead of the page's clock: a stamp after the handler counts as the
      // handler's own time.
      const t0 = Math.min(ev.timeStamp, performance.now());
      const entry = { queued: performance.now() - t0, work: 0 };
      current = { entry, start: performance.now() };
      requestAnimationFrame(() =>
        setTimeout(() => {
          entry.total = performance.now() - t0;
          window.__keyTimes.push(entry);
        }, 0)
      );
    },
    true
  );
  // Registered on the document, so it runs after the field's own input handlers.
  document.addEventListener("input", (ev) => {
    if (ev.target !== field || !current) return;
    current.entry.work = performance.now() - current.start;
    current = null;
  });
}

// The baseline: a second search field, "bench-search", whose handler filters
// the raw names of `list` and writes every match's plain markup into the
// table at once (no sorting, formatting, escaping or keeping of rows).
export function addBaselineField(list) {
  const tbody = document.getElementById("program-rows");
  const field = document.createElement("input");
  field.id = "bench-search";
  document.querySelector(".toolbar").append(field);
  field.addEventListener("input", () => {
    const q = field.value.toLowerCase();
    let html = "";
    for (const p of list) {
      if (!p.displayName.toLowerCase().includes(q)) continue;
      html +=
        `<tr><td class="col-check"><input type="checkbox" data-id="${p.id}"></td>` +
        `<td class="name-cell">${p.displayName}</td><td class="muted">${p.category}</td>` +
        `<td class="muted">${p.publisher}</td><td class="muted">${p.displayVersion}</td>` +
        `<td class="muted">${p.estimatedSizeKb}</td><td class="muted col-date">${p.installDate}</td>` +
        `<td><span class="status-pill">—</span></td></tr>`;
    }
    tbody.innerHTML = html;
  });
}

// Medians and spread of the times watchKeys collected.
export function keyFigures(entries) {
  const med = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const totals = entries.map((e) => e.total).sort((a, b) => a - b);
  return {
    median: med(totals),
    p90: totals[Math.floor(totals.length * 0.9)],
    max: totals.at(-1),
    keys: entries.length,
    queued: med(entries.map((e) => e.queued)),
    work: med(entries.map((e) => e.work)),
    workMax: Math.max(...entries.map((e) => e.work)),
    rest: med(entries.map((e) => e.total - e.queued - e.work)),
  };
}

// One line of the report for keyFigures' answer.
export function keyLine(label, k) {
  return (
    `${label.padEnd(17)} ${k.keys} keys: median ${k.median.toFixed(1)} ms, p90 ${k.p90.toFixed(1)} ms, max ${k.max.toFixed(1)} ms; ` +
    `medians of its parts: waiting ${k.queued.toFixed(1)} ms, script ${k.work.toFixed(1)} ms (max ${k.workMax.toFixed(1)}), paint and frame ${k.rest.toFixed(1)} ms`
  );
}
