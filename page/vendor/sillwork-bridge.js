/*
 * sillwork page bridge: one global object, `sillworkBridge`, that gives a page
 * the library's commands and events and working buttons for a frameless window.
 * A classic script, so it is ready before any module of the page runs.
 *
 * Everything goes through the shell's global script interface,
 * `window.__SHELL__` (see page/README.md for its shape).
 */
(function (global) {
  "use strict";

  function shell() {
    const api = global.__SHELL__;
    if (!api || !api.core || typeof api.core.invoke !== "function") {
      throw new Error(
        "The shell's script interface is not available: enable the global script interface setting in the application configuration."
      );
    }
    return api;
  }

  async function invoke(cmd, args) {
    return shell().core.invoke(cmd, args === undefined || args === null ? {} : args);
  }

  function listen(event, handler) {
    const api = shell();
    if (!api.events || typeof api.events.listen !== "function") {
      throw new Error(
        "The shell's event interface is not available: enable the global script interface setting in the application configuration."
      );
    }
    // Handlers of this bridge get the payload itself, not the event object.
    return api.events.listen(event, (e) => handler(e ? e.payload : undefined));
  }

  function getCurrentWindow() {
    const api = shell();
    // The web-view window form is preferred: it also knows its web view.
    if (api.viewWindow && typeof api.viewWindow.current === "function") {
      return api.viewWindow.current();
    }
    if (api.window && typeof api.window.current === "function") {
      return api.window.current();
    }
    throw new Error("The shell's window interface is not available.");
  }

  // The page's own window.close() is only a fallback: on Windows it can leave
  // an empty page behind in the web view.
  function pageClose() {
    try {
      if (global.close) global.close();
    } catch (_) {
      /* nothing more can be done */
    }
  }

  // Runs fn and turns its answer, or its synchronous throw, into a promise.
  function settle(fn) {
    return new Promise((resolve) => resolve(fn()));
  }

  function closeWith(pick) {
    let win;
    try {
      win = getCurrentWindow();
    } catch (_) {
      pageClose();
      return Promise.resolve();
    }
    return settle(() => pick(win).call(win)).catch(() => {
      pageClose();
    });
  }

  // Soft close: a request the host may refuse (this program hides to the tray).
  function closeWindow() {
    return closeWith((win) => win.close);
  }

  // Hard close: destroy the window when the shell offers it, so no close
  // request is raised.
  function closeCurrentWindow() {
    return closeWith((win) => (typeof win.destroy === "function" ? win.destroy : win.close));
  }

  function minimizeWindow() {
    let win;
    try {
      win = getCurrentWindow();
    } catch (_) {
      return Promise.resolve();
    }
    return settle(() => win.minimize());
  }

  async function toggleMaximizeWindow() {
    let win;
    let maximized;
    try {
      win = getCurrentWindow();
      maximized = await win.isMaximized();
    } catch (_) {
      return undefined;
    }
    return maximized ? win.unmaximize() : win.maximize();
  }

  function windowAction(name) {
    switch (name) {
      case "minimize":
        return minimizeWindow;
      case "maximize":
        return toggleMaximizeWindow;
      case "close":
        return closeWindow;
      default:
        return null;
    }
  }

  function bindWindowControls(root) {
    const scope = root || global.document;
    if (!scope || typeof scope.querySelectorAll !== "function") return;
    for (const el of scope.querySelectorAll("[data-window-action]")) {
      if (el.getAttribute("data-window-bound") === "1") continue;
      el.setAttribute("data-window-bound", "1");
      el.addEventListener("click", (ev) => {
        ev.preventDefault();
        const action = windowAction(el.getAttribute("data-window-action"));
        if (!action) return;
        // A refused or failed window operation leaves the button quietly inert.
        settle(action).catch(() => {});
      });
    }
  }

  global.sillworkBridge = {
    invoke,
    listen,
    getCurrentWindow,
    closeCurrentWindow,
    closeWindow,
    minimizeWindow,
    toggleMaximizeWindow,
    bindWindowControls,
    getSettings: () => invoke("settings_get"),
    setSettings: (partial) => invoke("settings_set", { partial }),
    getAppState: () => invoke("app_get_state"),
    onSettingsChanged: (callback) => listen("settings:changed", callback),
    onTrayAction: (callback) => listen("tray:action", callback),
    onCheckUpdates: (callback) => listen("tray:check-updates", callback),
    onUpdaterStatus: (callback) => listen("updater:status", callback),
  };
})(typeof window !== "undefined" ? window : globalThis);
