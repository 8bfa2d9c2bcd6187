// The scripted stand-in for the shell's global script interface. The function
// is serialised and run in the page before any page script (so it must not
// use anything from its module). Tests steer it through `window.__fake`.
export function installFakeShell(config) {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const answers = { ...config.answers };
  const calls = [];
  const pending = [];
  const listeners = new Map();
  let eventId = 0;

  function settle(entry, result) {
    if (result && Object.prototype.hasOwnProperty.call(result, "error")) entry.reject(result.error);
    else entry.resolve(clone(result ? result.value : undefined));
  }

  function invoke(cmd, args) {
    // `invoke` must work detached from its object, as the page may call it so.
    calls.push({ cmd, args: clone(args) });
    return new Promise((resolve, reject) => {
      const entry = { cmd, args: clone(args), resolve, reject };
      if (Object.prototype.hasOwnProperty.call(answers, cmd)) settle(entry, answers[cmd]);
      else pending.push(entry);
    });
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(handler);
    fake.listenOrder.push(event);
    return Promise.resolve(() => {
      const list = listeners.get(event);
      const i = list.indexOf(handler);
      if (i >= 0) list.splice(i, 1);
    });
  }

  // The current window: every call is recorded; `fail[name]` makes it reject.
  const win = {
    maximized: false,
    calls: [],
    fail: {},
  };
  const op = (name, effect) =>
    function () {
      win.calls.push(name);
      if (win.fail[name]) return Promise.reject(win.fail[name]);
      return Promise.resolve(effect ? effect() : undefined);
    };
  const windowObject = {
    minimize: op("minimize"),
    maximize: op("maximize", () => {
      win.maximized = true;
    }),
    unmaximize: op("unmaximize", () => {
      win.maximized = false;
    }),
    isMaximized: op("isMaximized", () => win.maximized),
    close: op("close"),
  };
  if (config.withDestroy) windowObject.destroy = op("destroy");

  const fake = {
    calls,
    listenOrder: [],
    win,
    pageCloseCount: 0,
    pendingCommands: () => pending.map((p) => p.cmd),
    setAnswer(cmd, result) {
      if (result === null) delete answers[cmd];
      else answers[cmd] = result;
    },
    // Answers the oldest pending call of `cmd`; false when there is none.
    answer(cmd, result) {
      const i = pending.findIndex((p) => p.cmd === cmd);
      if (i < 0) return false;
      const [entry] = pending.splice(i, 1);
      settle(entry, result);
      return true;
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) || [])]) {
        handler({ event, id: ++eventId, payload: clone(payload) });
      }
    },
  };

  window.__fake = fake;
  if (config.hideWindow) {
    window.__SHELL__ = { core: { invoke }, events: { listen } };
  } else {
    window.__SHELL__ = { core: { invoke }, events: { listen }, window: { current: () => windowObject } };
  }
  window.close = () => {
    fake.pageCloseCount += 1;
  };
}
