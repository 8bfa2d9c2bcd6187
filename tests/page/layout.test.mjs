// The page's structure and look: the state before any answer, colour schemes,
// platform classes, and the screenshots kept as artefacts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startBrowser } from "./support/browser.mjs";
import { demoPrograms } from "./support/programs.mjs";
import { withList, waitForLog, emit, answer } from "./support/helpers.mjs";

const artifacts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../build/page-artifacts");

let b;
before(async () => {
  b = await startBrowser();
  await mkdir(artifacts, { recursive: true });
});
after(() => b?.close());

async function initialState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      badge: [$("elevation-badge").textContent, $("elevation-badge").className],
      count: $("count-label").textContent,
      loadingShown: !$("loading-state").classList.contains("hidden"),
      emptyHidden: $("empty-state").classList.contains("hidden"),
      sort: Array.from(document.querySelectorAll(".sort-btn"), (x) => [
        x.dataset.sort,
        x.firstChild.textContent,
        x.getAttribute("aria-pressed"),
        x.querySelector(".sort-ind").textContent,
      ]),
      uninstallDisabled: $("uninstall-btn").disabled,
      log: $("log").textContent,
      rows: $("program-rows").children.length,
      selection: document.querySelector(".selection-info").textContent.trim(),
    };
  });
}

const INITIAL = {
  badge: ["Checking elevation…", "auth-badge pending"],
  count: "0 programs",
  loadingShown: true,
  emptyHidden: true,
  sort: [
    ["name", "Name", "true", "▲"],
    ["category", "Category", "false", ""],
    ["publisher", "Publisher", "false", ""],
    ["version", "Version", "false", ""],
    ["size", "Size", "false", ""],
    ["installDate", "Installed at", "false", ""],
    ["status", "Status", "false", ""],
  ],
  uninstallDisabled: true,
  log: "",
  rows: 0,
  selection: "0 selected·0 KB",
};

test("before any answer the page shows its initial state and waits for the shell", async () => {
  // No command is answered: the elevation check stays pending.
  const { page, errors, close } = await b.open({ answers: {} });
  try {
    await page.waitForFunction(() => window.__fake.pendingCommands().includes("check_elevated"));
    assert.deepEqual(await initialState(page), INITIAL);
    assert.deepEqual(await page.evaluate(() => window.__fake.listenOrder), [
      "uninstall-progress",
      "uninstall-finished",
      "program-size",
      "program-size-finished",
      "tray:action",
      "app:quit-asked",
      "app:quit-pending",
      "updater:status",
    ]);
    // The list is only asked for once the badge is settled.
    assert.deepEqual(await page.evaluate(() => window.__fake.pendingCommands()), ["check_elevated"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("without the shell's interface the page stays in its initial state", async () => {
  const { page, errors, close } = await b.open({ shell: false });
  try {
    await page.waitForFunction(() => document.readyState === "complete");
    assert.deepEqual(await initialState(page), INITIAL);
    assert.equal(errors.length, 1);
    assert.match(errors[0].message, /script interface/);
  } finally {
    await close();
  }
});

test("document head, texts and accessibility attributes", async () => {
  const { page, close } = await b.open({ answers: {} });
  try {
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      title: document.title,
      scheme: document.querySelector('meta[name="color-scheme"]').content,
      viewport: document.querySelector('meta[name="viewport"]').content,
      order: Array.from(document.head.querySelectorAll("link, script"), (e) =>
        e.tagName === "LINK" ? e.getAttribute("href") : `${e.getAttribute("src")}:${e.type || "classic"}`
      ),
      buttons: Array.from(document.querySelectorAll(".window-btn"), (x) => [
        x.dataset.windowAction,
        x.title,
        x.getAttribute("aria-label"),
        x.querySelector("svg").getAttribute("aria-hidden"),
      ]),
      search: [document.getElementById("search").placeholder, document.getElementById("search").autocomplete, document.getElementById("search").spellcheck],
      dialog: document.getElementById("confirm-dialog").textContent.replace(/\s+/g, " ").trim(),
      live: document.getElementById("log-panel").getAttribute("aria-live"),
    }));
    assert.deepEqual(head, {
      lang: "en",
      charset: "UTF-8",
      title: "Tidewick",
      scheme: "light dark",
      viewport: "width=device-width, initial-scale=1.0",
      order: ["./vendor/shared-styles/index.css", "./styles.css", "./vendor/sillwork-bridge.js:classic", "./main.js:module"],
      buttons: [
        ["minimize", "Minimize", "Minimize", "true"],
        ["maximize", "Maximize", "Maximize", "true"],
        ["close", "Close", "Close", "true"],
      ],
      search: ["Search by name, category, or publisher…", "off", false],
      dialog: "Confirm bulk uninstall This will remove these programs sequentially. This cannot be undone from this app. Cancel Uninstall",
      live: "polite",
    });
  } finally {
    await close();
  }
});

// Computed colours of a few tokens, on the root and on the body.
const tokenProbe = () => {
  const root = getComputedStyle(document.documentElement);
  const body = getComputedStyle(document.body);
  const pill = document.createElement("span");
  pill.className = "status-pill running";
  document.body.append(pill);
  const pillColour = getComputedStyle(pill).backgroundColor;
  pill.remove();
  return {
    bg: root.getPropertyValue("--bg").trim(),
    text: root.getPropertyValue("--text").trim(),
    rootAccent: root.getPropertyValue("--accent").trim(),
    bodyAccent: body.getPropertyValue("--accent").trim(),
    bodyAccentHover: body.getPropertyValue("--accent-hover").trim(),
    bodyBackground: body.backgroundColor,
    pillColour,
    platform: document.body.className,
  };
};

test("dark scheme switches the tokens live; Windows keeps its accent on the body only", async () => {
  const { page, close } = await b.open({ answers: withList([]), platform: "Win32" });
  try {
    await waitForLog(page, "Loaded 0 programs.");
    const light = await page.evaluate(tokenProbe);
    await page.emulateMedia({ colorScheme: "dark" });
    const dark = await page.evaluate(tokenProbe);
    assert.deepEqual(
      [light.bg, light.text, light.rootAccent, light.bodyAccent, light.bodyAccentHover, light.bodyBackground, light.platform],
      ["#f4f5f7", "#0f1011", "#0078d4", "#0078d4", "#006cbe", "rgb(244, 245, 247)", "platform-win32"]
    );
    assert.deepEqual(
      [dark.bg, dark.text, dark.rootAccent, dark.bodyAccent, dark.bodyAccentHover, dark.bodyBackground],
      ["#0f1011", "#f7f8f8", "#4cc2ff", "#0078d4", "#006cbe", "rgb(15, 16, 17)"]
    );
    // The pill tint is mixed on the root, so it follows the root's dark accent.
    assert.equal(dark.pillColour, "color(srgb 0.298039 0.760784 1 / 0.14)");
  } finally {
    await close();
  }
});

test("platform classes follow the browser's platform text", async () => {
  for (const [platform, expected] of [
    ["MacIntel", "platform-darwin"],
    ["Win32", "platform-win32"],
    ["Linux x86_64", ""],
  ]) {
    const { page, close } = await b.open({ answers: withList([]), platform });
    try {
      await waitForLog(page, "Loaded 0 programs.");
      const got = await page.evaluate(() => ({
        cls: document.body.className,
        controls: getComputedStyle(document.querySelector(".window-controls")).display,
        titlebar: getComputedStyle(document.querySelector(".titlebar")).height,
      }));
      assert.equal(got.cls, expected, platform);
      assert.equal(got.controls, expected === "platform-darwin" ? "none" : "flex", platform);
      assert.equal(got.titlebar, expected === "platform-darwin" ? "34px" : "28px", platform);
    } finally {
      await close();
    }
  }
});

test("table layout: sticky header, protected rows muted even when hovered, neutral pill for other words", async () => {
  const many = Array.from({ length: 60 }, (_, i) => ({ ...demoPrograms[i % demoPrograms.length], id: `id-${i}` }));
  const { page, close } = await b.open({ answers: withList(many) });
  try {
    await waitForLog(page, "Loaded 60 programs.");
    const headTop = () => page.evaluate(() => document.querySelector(".program-table th").getBoundingClientRect().top);
    const before = await headTop();
    await page.evaluate(() => (document.querySelector(".table-wrap").scrollTop = 400));
    assert.equal(await headTop(), before);

    // Muted by their text colour, not by opacity (which would take the text below 4.5:1).
    const row = page.locator("#program-rows tr.protected").first();
    await row.hover();
    assert.deepEqual(await row.evaluate((r) => [getComputedStyle(r).opacity, getComputedStyle(r.cells[1]).color]), ["1", "rgb(86, 90, 97)"]);

    await page.evaluate(() => (document.querySelector(".table-wrap").scrollTop = 0));
    await emit(page, "uninstall-progress", { id: "id-0", displayName: "x", status: "Skipped", message: null, exitCode: null });
    const pill = await page.evaluate(() => {
      const el = document.querySelector("#program-rows .status-pill.Skipped");
      const neutral = getComputedStyle(document.documentElement).getPropertyValue("--pill-neutral-bg");
      return { text: el.innerText, bg: getComputedStyle(el).backgroundColor, transform: getComputedStyle(el).textTransform, hasNeutral: neutral !== "" };
    });
    assert.equal(pill.text, "skipped");
    assert.equal(pill.transform, "lowercase");
    assert.equal(pill.bg, "color(srgb 0.419608 0.435294 0.462745 / 0.12)");
    // The log panel keeps its height band.
    const logHeight = await page.evaluate(() => document.getElementById("log-panel").getBoundingClientRect().height);
    assert.ok(logHeight >= 96 && logHeight <= 160, `log panel ${logHeight}px`);
  } finally {
    await close();
  }
});

// Writes a screenshot and checks that it is the window's size and shows a
// drawn page: many colours, and no single colour covering nearly all of it.
async function keepScreenshot(page, name) {
  const png = await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
  assert.equal(png.toString("ascii", 1, 4), "PNG", name);
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1153, 794], `${name} size`);
  const { colours, commonest } = await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const counts = new Map();
    for (let i = 0; i < data.length; i += 4) {
      const key = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    return { colours: counts.size, commonest: Math.max(...counts.values()) / (data.length / 4) };
  }, png.toString("base64"));
  assert.ok(colours > 200, `${name}: only ${colours} colours`);
  assert.ok(commonest < 0.9, `${name}: one colour covers ${(commonest * 100).toFixed(1)}%`);
}

test("screenshots: light, dark, the dialog, a running batch and one that ended with failures", async () => {
  for (const colorScheme of ["light", "dark"]) {
    const { page, close } = await b.open({ answers: withList(demoPrograms), colorScheme, platform: "Win32" });
    try {
      await waitForLog(page, "Loaded 17 programs.");
      await page.locator("#program-rows input[type=checkbox]").nth(3).check();
      await page.locator("#program-rows input[type=checkbox]").nth(4).check();
      await emit(page, "uninstall-progress", { id: demoPrograms[1].id, displayName: demoPrograms[1].displayName, status: "failed", message: "Uninstaller exited with code 2", exitCode: 2 });
      await emit(page, "uninstall-progress", { id: demoPrograms[0].id, displayName: demoPrograms[0].displayName, status: "uninstalled", message: "Uninstalled successfully", exitCode: 0 });
      await emit(page, "program-size-finished", null);
      await page.mouse.move(600, 300);
      await keepScreenshot(page, `page-${colorScheme}`);
      await page.locator("#uninstall-btn").click();
      await page.locator("#confirm-dialog[open]").waitFor();
      await keepScreenshot(page, `page-${colorScheme}-dialog`);
    } finally {
      await close();
    }
  }

  const { page, close } = await b.open({ answers: withList(demoPrograms), platform: "Win32" });
  try {
    await waitForLog(page, "Loaded 17 programs.");
    const targets = [demoPrograms[3], demoPrograms[4], demoPrograms[11], demoPrograms[13]];
    for (const p of targets) await page.locator("#program-rows tr", { hasText: p.displayName }).locator("input").check();
    await page.locator("#uninstall-btn").click();
    await page.locator("#confirm-ok").click();
    await waitForLog(page, "Starting uninstall of 4 program(s)…");
    const progress = (p, status, message, exitCode = null) =>
      emit(page, "uninstall-progress", { id: p.id, displayName: p.displayName, status, message, exitCode });
    await progress(targets[0], "running", "Starting silent uninstall…");
    await progress(targets[0], "uninstalled", "Uninstalled successfully", 0);
    await progress(targets[1], "running", "Starting silent uninstall…");
    await progress(targets[1], "failed", "Uninstaller exited with code 1603", 1603);
    await progress(targets[2], "running", "Starting silent uninstall…");
    await page.mouse.move(600, 700);
    await keepScreenshot(page, "page-batch-running");

    await progress(targets[2], "uninstalled", "Uninstalled successfully", 0);
    await progress(targets[3], "running", "Starting silent uninstall…");
    await progress(targets[3], "failed", "Program no longer found in registry");
    await emit(page, "uninstall-finished", null);
    await page.evaluate(() => window.__fake.setAnswer("list_programs", null));
    await answer(page, "uninstall_selected", { value: null });
    await page.waitForFunction(() => window.__fake.pendingCommands().includes("list_programs"));
    await answer(page, "list_programs", { value: demoPrograms.filter((p) => p !== targets[0] && p !== targets[2]) });
    await waitForLog(page, "Loaded 15 programs.");
    assert.equal(await page.locator("#batch-text").textContent(), "2 removed, 2 failed");
    await page.emulateMedia({ colorScheme: "dark" });
    await keepScreenshot(page, "page-batch-failed");
    await page.locator("#show-failed-btn").click();
    await keepScreenshot(page, "page-batch-failed-only");
  } finally {
    await close();
  }
});
