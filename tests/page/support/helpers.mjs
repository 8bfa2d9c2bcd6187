// Node-side helpers that drive the page and its shell stand-in.
import assert from "node:assert/strict";

export const answer = (page, cmd, result) =>
  page.waitForFunction(([c, r]) => window.__fake && window.__fake.answer(c, r), [cmd, result]);

// The page draws what native events change in the next animation frame; the
// promise settles once that frame has run.
export const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

export const emit = async (page, event, payload) => {
  await page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  await nextFrame(page);
};

export const calls = (page, cmd) =>
  page.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

// The calls of `cmd` once there are `count` of them. A dialog's answer is sent from its "close"
// event, which comes in a task after the dialog has closed; reading the calls at once could miss it.
export async function callsOnce(page, cmd, count) {
  await page.waitForFunction(
    ([c, n]) => window.__fake.calls.filter((x) => x.cmd === c).length >= n,
    [cmd, count]
  );
  return calls(page, cmd);
}

// Log lines without their "[time] " stamp.
export async function logLines(page) {
  const text = await page.locator("#log").textContent();
  return text
    .split("\n")
    .filter(Boolean)
    .map((l) => {
      const m = /^\[[^\]]+\] (.*)$/.exec(l);
      assert.ok(m, `log line without a time stamp: ${l}`);
      return m[1];
    });
}

export async function waitForLog(page, line) {
  await page.waitForFunction(
    (l) => document.getElementById("log").textContent.split("\n").some((x) => x.endsWith("] " + l)),
    line
  );
}

// Rows as the user reads them: one array of cell texts per row.
export const rowTexts = (page) =>
  page.$$eval("#program-rows tr", (rows) => rows.map((r) => Array.from(r.cells, (c) => c.textContent)));

export const names = (page) => page.$$eval("#program-rows tr td.name-cell", (cells) => cells.map((c) => c.firstChild.textContent.trim()));

// Calls a function exported by the page script, in the page.
export const pageFn = (page, name, ...args) =>
  page.evaluate(([n, a]) => import("./main.js").then((m) => m[n](...a)), [name, args]);

export const idle = { check_elevated: { value: true }, probe_missing_sizes: { value: null } };

export const withList = (list, extra = {}) => ({ ...idle, list_programs: { value: list }, ...extra });

// The accessibility tree as Chromium computes it (roles, names, descriptions
// and properties), without the ignored nodes.
export async function axNodes(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("Accessibility.enable");
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    return nodes
      .filter((n) => !n.ignored)
      .map((n) => ({
        role: n.role?.value,
        name: n.name?.value ?? "",
        description: n.description?.value ?? "",
        props: Object.fromEntries((n.properties ?? []).map((p) => [p.name, p.value?.value])),
      }));
  } finally {
    await cdp.detach();
  }
}

// The program rows drawn at the moment (spacer rows left out).
export const drawnRows = (page) => page.locator("#program-rows tr:not(.row-spacer)");

// Opens the page in browser `b` with `list` as list_programs' answer, once it says so in the log.
export async function openWithList(b, list, extra = {}, options = {}) {
  const opened = await b.open({ answers: withList(list, extra), ...options });
  await waitForLog(opened.page, `Loaded ${list.length} programs.`);
  return opened;
}
