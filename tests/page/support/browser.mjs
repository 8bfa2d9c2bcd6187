// One headless Chromium per test file, plus the page server.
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
  return {
    server,
    /**
     * Opens the page with the shell stand-in installed before any page script.
     * options.shell: false to leave the stand-in out; options.answers: commands
     * answered at once ({cmd: {value} | {error}}); any other command stays
     * pending until the test answers it.
     */
    async open(options = {}) {
      const ctx = await browser.newContext({
        viewport: { width: 1153, height: 794 },
        colorScheme: options.colorScheme ?? "light",
        locale: options.locale ?? "en-US",
        timezoneId: "UTC",
      });
      const page = await ctx.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e));
      if (options.shell !== false) {
        await page.addInitScript(installFakeShell, {
          answers: options.answers ?? {},
          platform: options.platform ?? null,
          hideWindow: options.hideWindow ?? false,
          withDestroy: options.withDestroy ?? false,
        });
      } else if (options.platform) {
        await page.addInitScript((p) => Object.defineProperty(navigator, "platform", { get: () => p }), options.platform);
      }
      await page.goto(server.url + "index.html");
      return { page, errors, close: () => ctx.close() };
    },
    async close() {
      await browser.close().catch(() => {});
      await server.close();
    },
  };
}
