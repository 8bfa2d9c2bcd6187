// The shell's script interface, injected into every page before the page's own scripts:
// window.__SHELL__ (see page/README.md). Both views inject it. In the system web view on Windows,
// calls go to the host with chrome.webview.postMessage and answers and events come back as the
// web view's message events; in tidewick-view (WebKitGTK), calls go through the "shell" script
// message handler and the host answers by running window.__SHELL_HOST__ in the page.
(function () {
  "use strict";
  if (window.__SHELL__) return;

  const webview = window.chrome && window.chrome.webview;
  const post = webview
    ? (message) => webview.postMessage(message)
    : (message) => window.webkit.messageHandlers.shell.postMessage(message);
  const pending = new Map();
  const listeners = new Map();
  let nextCallback = 1;
  let nextListener = 1;

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const callback = nextCallback++;
      pending.set(callback, { resolve, reject });
      try {
        post({ type: "invoke", callback, command: String(command), args: args === undefined || args === null ? {} : args });
      } catch (err) {
        pending.delete(callback);
        reject(String(err && err.message ? err.message : err));
      }
    });
  }

  function listen(event, handler) {
    const name = String(event);
    return invoke("event:listen", { event: name }).then(() => {
      const id = nextListener++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return function unlisten() {
        const set = listeners.get(name);
        if (set) set.delete(id);
        return invoke("event:unlisten", { event: name, id }).then(() => undefined, () => undefined);
      };
    });
  }

  // One object per page: the window that shows it.
  const call = (operation) => () => invoke("window:" + operation, {});
  const currentWindow = Object.freeze({
    minimize: call("minimize"),
    maximize: call("maximize"),
    unmaximize: call("unmaximize"),
    toggleMaximize: call("toggle_maximize"),
    close: call("close"),
    isMaximized: call("is_maximized"),
    isMinimized: call("is_minimized"),
    isVisible: call("is_visible"),
    isFocused: call("is_focused"),
    isDecorated: call("is_decorated"),
    title: call("title"),
    innerSize: call("inner_size"),
    outerPosition: call("outer_position"),
    scaleFactor: call("scale_factor"),
  });

  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      events: Object.freeze({ listen }),
      window: Object.freeze({ current: () => currentWindow }),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });

  // What the host calls back through evaluated scripts.
  Object.defineProperty(window, "__SHELL_HOST__", {
    value: Object.freeze({
      resolve(callback, ok, value) {
        const entry = pending.get(callback);
        if (!entry) return;
        pending.delete(callback);
        if (ok) entry.resolve(value);
        else entry.reject(value);
      },
      emit(event, payload) {
        const set = listeners.get(event);
        if (!set) return;
        for (const [id, handler] of Array.from(set)) {
          try {
            handler({ event, id, payload });
          } catch (err) {
            console.error(err);
          }
        }
      },
    }),
    enumerable: false,
  });

  if (webview) {
    webview.addEventListener("message", (ev) => {
      const message = ev.data;
      if (!message || typeof message !== "object") return;
      if (message.type === "invoke-result") {
        window.__SHELL_HOST__.resolve(message.callback, message.ok === true, message.ok === true ? message.value : message.error);
      } else if (message.type === "emit") {
        window.__SHELL_HOST__.emit(message.event, message.payload);
      }
    });
  }

  // Neither view moves the window for app-region, so the title bar's drag area asks the host to:
  // a primary-button press inside it, but not on a control or anything marked no-drag.
  const noDrag = ".no-drag, button, input, select, textarea, a, label, [role=button], .meta, .auth-badge";
  window.addEventListener(
    "mousedown",
    (ev) => {
      if (ev.button !== 0 || !(ev.target instanceof Element)) return;
      if (!ev.target.closest(".titlebar-drag") || ev.target.closest(noDrag)) return;
      ev.preventDefault();
      post({ type: "drag", x: ev.screenX, y: ev.screenY, double: ev.detail === 2 });
    },
    true
  );
})();
