// One headless Chromium and one tab per test file, plus the page server.
// Starting a renderer is the slow part here, so every test navigates the same
// tab afresh: each load is a new document with a new script realm.
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";
import { installFakeShell } from "./fake-shell.js";

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// playwright-core starts Chromium with a fresh, empty --user-data-dir of its
// own and removes it when the browser closes.
export async function startBrowser() {
  const server = await startServer();
  let browser;
  try {
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: FLAGS });
  } catch (err) {
    await server.close();
    throw err;
  }
  const context = await browser.newContext({
    viewport: { width: 1153, height: 794 },
    locale: "en-US",
    timezoneId: "UTC",
  });
  const page = await context.newPage();
  let errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.addInitScript(`window.__installFakeShell = ${installFakeShell.toString()};`);
  // Init scripts accumulate on a tab, so each load's set-up only acts on the
  // load whose address carries its number.
  let loads = 0;
  const setUp = ({ load, config }) => {
    if (new URLSearchParams(location.search).get("load") !== String(load)) return;
    if (config.platform) {
      Object.defineProperty(Navigator.prototype, "platform", { get: () => config.platform, configurable: true });
    }
    if (config.shell !== false) window.__installFakeShell(config);
  };

  return {
    server,
    /**
     * Loads the page with the shell stand-in installed before any page script.
     * options.shell: false leaves the stand-in out; options.answers: commands
     * answered at once ({cmd: {value} | {error}}); any other command stays
     * pending until the test answers it.
     */
    async open(options = {}) {
      const config = {
        shell: options.shell ?? true,
        answers: options.answers ?? {},
        platform: options.platform ?? null,
        hideWindow: options.hideWindow ?? false,
        withDestroy: options.withDestroy ?? false,
      };
      await page.emulateMedia({ colorScheme: options.colorScheme ?? "light" });
      const pageErrors = [];
      errors = pageErrors;
      const load = ++loads;
      await page.addInitScript(setUp, { load, config });
      await page.goto(`${server.url}index.html?load=${load}`);
      return { page, errors: pageErrors, close: async () => {} };
    },
    async close() {
      await browser.close().catch(() => {});
      await server.close();
    },
  };
}
