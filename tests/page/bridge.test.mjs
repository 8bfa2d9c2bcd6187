// The bridge script: commands, events, window members and window buttons.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowser } from "./support/browser.mjs";
import { withList, waitForLog } from "./support/helpers.mjs";

let b;
before(async () => (b = await startBrowser()));
after(() => b?.close());

const winCalls = (page) => page.evaluate(() => window.__fake.win.calls.splice(0));

// The page asks the window whether it is maximised once at start (for its
// maximise button's label); that call is taken off before a test's own.
async function loaded(page, { withWindow = true } = {}) {
  await waitForLog(page, "Loaded 0 programs.");
  if (!withWindow) return;
  await page.waitForFunction(() => window.__fake.win.calls.includes("isMaximized"));
  assert.deepEqual(await winCalls(page), ["isMaximized"]);
}
const pageCloses = (page) => page.evaluate(() => window.__fake.pageCloseCount);

test("commands and events go through the shell; handlers get the payload itself", async () => {
  const { page, close } = await b.open({
    answers: withList([], {
      settings_get: { value: { opacity: 1 } },
      settings_set: { value: { opacity: 0.8 } },
      app_get_state: { value: { version: "0.1.7" } },
      nope: { error: "Command nope not found" },
    }),
  });
  try {
    await waitForLog(page, "Loaded 0 programs.");
    const result = await page.evaluate(async () => {
      const br = window.sillworkBridge;
      const got = [];
      const unlisten = await br.onTrayAction((p) => got.push(["tray", p]));
      await br.onSettingsChanged((p) => got.push(["settings", p]));
      await br.onCheckUpdates((p) => got.push(["check", p]));
      await br.onUpdaterStatus((p) => got.push(["updater", p]));
      await br.listen("custom", (p) => got.push(["custom", p]));
      window.__fake.emit("tray:action", "refresh");
      window.__fake.emit("settings:changed", { opacity: 0.8 });
      window.__fake.emit("tray:check-updates", null);
      window.__fake.emit("updater:status", { state: "idle" });
      window.__fake.emit("custom", [1, 2]);
      unlisten();
      window.__fake.emit("tray:action", "after unlisten");
      const answers = [await br.getSettings(), await br.setSettings({ opacity: 0.8 }), await br.getAppState(), await br.invoke("settings_get", { x: 1 })];
      let error;
      await br.invoke("nope").catch((e) => (error = e));
      const sent = window.__fake.calls.filter((c) => !["check_elevated", "list_programs"].includes(c.cmd));
      return { got, answers, error, sent, unlistenType: typeof unlisten };
    });
    assert.deepEqual(result.got, [
      ["tray", "refresh"],
      ["settings", { opacity: 0.8 }],
      ["check", null],
      ["updater", { state: "idle" }],
      ["custom", [1, 2]],
    ]);
    assert.deepEqual(result.answers, [{ opacity: 1 }, { opacity: 0.8 }, { version: "0.1.7" }, { opacity: 1 }]);
    assert.equal(result.error, "Command nope not found");
    assert.deepEqual(result.sent, [
      { cmd: "settings_get", args: {} },
      { cmd: "settings_set", args: { partial: { opacity: 0.8 } } },
      { cmd: "app_get_state", args: {} },
      { cmd: "settings_get", args: { x: 1 } },
      { cmd: "nope", args: {} },
    ]);
    assert.equal(result.unlistenType, "function");
  } finally {
    await close();
  }
});

test("the window buttons minimise, toggle maximise and ask to close", async () => {
  const { page, errors, close } = await b.open({ answers: withList([]) });
  try {
    await loaded(page);
    // The page bound them at start; binding again adds no second handler.
    await page.evaluate(() => {
      window.sillworkBridge.bindWindowControls(document);
      window.sillworkBridge.bindWindowControls();
    });
    const click = async (action) => {
      await page.locator(`[data-window-action="${action}"]`).click();
      await page.waitForFunction(() => window.__fake.win.calls.length > 0);
      await page.waitForTimeout(50);
      return winCalls(page);
    };
    assert.deepEqual(await click("minimize"), ["minimize"]);
    // After each toggle the page asks again, for the button's label.
    assert.deepEqual(await click("maximize"), ["isMaximized", "maximize", "isMaximized"]);
    assert.deepEqual(await click("maximize"), ["isMaximized", "unmaximize", "isMaximized"]);
    assert.deepEqual(await click("close"), ["close"]);
    assert.equal(await pageCloses(page), 0);
    assert.deepEqual(
      await page.$$eval("[data-window-action]", (xs) => xs.map((x) => x.getAttribute("data-window-bound"))),
      ["1", "1", "1"]
    );

    // A refused operation stays quiet.
    await page.evaluate(() => (window.__fake.win.fail.minimize = "not allowed"));
    assert.deepEqual(await click("minimize"), ["minimize"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("binding a scope wires only its buttons; unknown actions do nothing", async () => {
  const { page, close } = await b.open({ answers: withList([]) });
  try {
    await loaded(page);
    const result = await page.evaluate(async () => {
      const box = document.createElement("div");
      box.innerHTML = '<button data-window-action="minimize">m</button><button data-window-action="fly">f</button>';
      const outside = document.createElement("button");
      outside.setAttribute("data-window-action", "minimize");
      document.body.append(box, outside);
      window.sillworkBridge.bindWindowControls(box);
      box.children[0].click();
      box.children[1].click();
      outside.click();
      await new Promise((r) => setTimeout(r, 50));
      return { calls: window.__fake.win.calls.splice(0), outsideBound: outside.hasAttribute("data-window-bound") };
    });
    assert.deepEqual(result, { calls: ["minimize"], outsideBound: false });
  } finally {
    await close();
  }
});

test("soft and hard close, with their fallbacks", async () => {
  const cases = [
    // [options, member, failing op, expected window calls, expected page closes]
    [{}, "closeWindow", null, ["close"], 0],
    [{ withDestroy: true }, "closeWindow", null, ["close"], 0],
    [{}, "closeWindow", "close", ["close"], 1],
    [{ withDestroy: true }, "closeCurrentWindow", null, ["destroy"], 0],
    [{}, "closeCurrentWindow", null, ["close"], 0],
    [{ withDestroy: true }, "closeCurrentWindow", "destroy", ["destroy"], 1],
    [{ hideWindow: true }, "closeWindow", null, [], 1],
    [{ hideWindow: true }, "closeCurrentWindow", null, [], 1],
  ];
  for (const [options, member, failing, expectedCalls, expectedCloses] of cases) {
    const label = `${member} ${JSON.stringify(options)} failing=${failing}`;
    const { page, close } = await b.open({ answers: withList([]), ...options });
    try {
      await loaded(page, { withWindow: !options.hideWindow });
      const outcome = await page.evaluate(
        async ([m, f]) => {
          if (f) window.__fake.win.fail[f] = "refused";
          try {
            await window.sillworkBridge[m]();
            return "resolved";
          } catch (e) {
            return `rejected: ${e}`;
          }
        },
        [member, failing]
      );
      assert.equal(outcome, "resolved", label);
      assert.deepEqual(await winCalls(page), expectedCalls, label);
      assert.equal(await pageCloses(page), expectedCloses, label);
    } finally {
      await close();
    }
  }
});

test("maximise toggling follows the window's state and ends quietly on errors", async () => {
  const { page, close } = await b.open({ answers: withList([]) });
  try {
    await loaded(page);
    const run = () => page.evaluate(() => window.sillworkBridge.toggleMaximizeWindow().then((v) => v ?? "no result"));
    await run();
    assert.deepEqual(await winCalls(page), ["isMaximized", "maximize"]);
    assert.equal(await page.evaluate(() => window.__fake.win.maximized), true);
    await run();
    assert.deepEqual(await winCalls(page), ["isMaximized", "unmaximize"]);
    await page.evaluate(() => (window.__fake.win.fail.isMaximized = "gone"));
    assert.equal(await run(), "no result");
    assert.deepEqual(await winCalls(page), ["isMaximized"]);
    assert.equal(await page.evaluate(() => window.sillworkBridge.minimizeWindow().then(() => "ok")), "ok");
  } finally {
    await close();
  }
});

test("without the shell, commands fail clearly and window members fall back", async () => {
  const { page, errors, close } = await b.open({ shell: false });
  try {
    await page.waitForFunction(() => document.readyState === "complete");
    const result = await page.evaluate(async () => {
      const br = window.sillworkBridge;
      const failure = async (fn) => {
        try {
          await fn();
          return "no error";
        } catch (e) {
          return e.message;
        }
      };
      return {
        members: Object.keys(br).sort(),
        invoke: await failure(() => br.invoke("settings_get")),
        getSettings: await failure(() => br.getSettings()),
        listen: await failure(() => br.listen("x", () => {})),
        onTrayAction: await failure(() => br.onTrayAction(() => {})),
        getCurrentWindow: await failure(() => br.getCurrentWindow()),
        minimize: await failure(() => br.minimizeWindow()),
        toggle: await failure(() => br.toggleMaximizeWindow()),
      };
    });
    assert.deepEqual(result.members, [
      "bindWindowControls",
      "closeCurrentWindow",
      "closeWindow",
      "getAppState",
      "getCurrentWindow",
      "getSettings",
      "invoke",
      "listen",
      "minimizeWindow",
      "onCheckUpdates",
      "onSettingsChanged",
      "onTrayAction",
      "onUpdaterStatus",
      "setSettings",
      "toggleMaximizeWindow",
    ]);
    for (const key of ["invoke", "getSettings", "listen", "onTrayAction", "getCurrentWindow"]) {
      assert.match(result[key], /shell's script interface is not available.*global script interface setting/, key);
    }
    assert.equal(result.minimize, "no error");
    assert.equal(result.toggle, "no error");

    // The buttons were never bound (the page script stopped), so bind and try them.
    const closed = await page.evaluate(async () => {
      let closes = 0;
      window.close = () => (closes += 1);
      window.sillworkBridge.bindWindowControls();
      for (const a of ["minimize", "maximize", "close"]) document.querySelector(`[data-window-action="${a}"]`).click();
      await new Promise((r) => setTimeout(r, 50));
      return closes;
    });
    assert.equal(closed, 1);
    // Only the page script's own start failure, nothing from the buttons.
    assert.equal(errors.length, 1);
  } finally {
    await close();
  }
});

test("a shell without a window interface says so", async () => {
  const { page, close } = await b.open({ answers: withList([]), hideWindow: true });
  try {
    await waitForLog(page, "Loaded 0 programs.");
    const message = await page.evaluate(() => {
      try {
        window.sillworkBridge.getCurrentWindow();
        return "no error";
      } catch (e) {
        return e.message;
      }
    });
    assert.match(message, /window interface is not available/);
  } finally {
    await close();
  }
});
