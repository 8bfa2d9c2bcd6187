// The page under its own content security policy: everything it needs loads and runs, and what
// a planted script or markup would need (inline script, inline style markup, a connection) is
// refused.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowser } from "./support/browser.mjs";
import { withList, waitForLog, names } from "./support/helpers.mjs";
import { demoPrograms } from "./support/programs.mjs";

let b;
before(async () => (b = await startBrowser()));
after(() => b?.close());

test("the page works within its policy, which refuses inline script, inline style and connections", async () => {
  // The tab is shared: a first load gives us the page to listen on before the measured load.
  const { page } = await b.open({ answers: withList([]) });
  const refusals = [];
  const onConsole = (message) => {
    if (/Content Security Policy/i.test(message.text())) refusals.push(message.text());
  };
  page.on("console", onConsole);
  try {
    const { errors } = await b.open({ answers: withList(demoPrograms) });
    await waitForLog(page, `Loaded ${demoPrograms.length} programs.`);
    assert.equal((await names(page)).length, demoPrograms.length);
    assert.deepEqual(errors, []);
    assert.deepEqual(refusals, [], "nothing the page itself does is refused");

    const attempts = await page.evaluate(async () => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
      const script = document.createElement("script");
      script.textContent = "window.__planted = true;";
      document.body.append(script);
      const styled = document.createElement("div");
      styled.setAttribute("style", "width: 123px");
      document.body.append(styled);
      let fetched;
      try {
        await fetch("./index.html");
        fetched = "loaded";
      } catch (_) {
        fetched = "refused";
      }
      await new Promise((r) => setTimeout(r, 50));
      return {
        planted: window.__planted === true,
        width: getComputedStyle(styled).width,
        fetched,
        violations: [...new Set(violations)].sort(),
      };
    });
    assert.equal(attempts.planted, false, "an inserted inline script does not run");
    assert.notEqual(attempts.width, "123px", "an inline style attribute does not apply");
    assert.equal(attempts.fetched, "refused", "no connection, not even to the page's own origin");
    assert.deepEqual(attempts.violations, ["connect-src", "script-src-elem", "style-src-attr"]);
  } finally {
    page.off("console", onConsole);
  }
});
