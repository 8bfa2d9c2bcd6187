// Tidewick page script: the program table, the uninstall flow, the activity
// log and the native events. It talks to native code only through the shell's
// global script interface, `window.__SHELL__` (described in page/README.md).

const shell = window.__SHELL__;
if (!shell || !shell.core || !shell.events) {
  // Without the shell nothing can be listed or removed; the page stays as the
  // markup drew it ("Loading installed programs…").
  throw new Error("Tidewick: the shell's script interface (window.__SHELL__) is not available.");
}
const invoke = (command, args) => shell.core.invoke(command, args);
const listen = (event, handler) => shell.events.listen(event, handler);

const $ = (id) => document.getElementById(id);

const tableEl = document.querySelector(".program-table");
const theadEl = tableEl.tHead;
const tableWrapEl = document.querySelector(".table-wrap");
const rowsEl = $("program-rows");
const searchEl = $("search");
const showSystemEl = $("show-system");
const selectAllEl = $("select-all");
const selectedCountEl = $("selected-count");
const selectedHiddenEl = $("selected-hidden");
const selectedSizeEl = $("selected-size");
const countLabelEl = $("count-label");
const emptyStateEl = $("empty-state");
const loadingStateEl = $("loading-state");
const uninstallBtn = $("uninstall-btn");
const confirmDialog = $("confirm-dialog");
const confirmList = $("confirm-list");
const confirmSummaryEl = $("confirm-summary");
const confirmManyEl = $("confirm-many");
const batchInfoEl = $("batch-info");
const batchTextEl = $("batch-text");
const batchElapsedEl = $("batch-elapsed");
const batchBarEl = $("batch-bar");
const batchFillEl = batchBarEl.querySelector(".batch-bar-fill");
const showFailedBtn = $("show-failed-btn");
const quitDialog = $("quit-dialog");
const quitMessageEl = $("quit-message");
const quitNoteEl = $("quit-note");
const quitNoteTextEl = $("quit-note-text");
const stopAfterBtn = $("stop-after-btn");
const skipDialog = $("skip-dialog");
const skipTextEl = $("skip-text");
const logEl = $("log");
const badgeEl = $("elevation-badge");
const sortButtons = Array.from(document.querySelectorAll(".sort-btn"));

// ---- Page state -----------------------------------------------------------

let programs = [];
const selected = new Set();
const statusById = new Map();
let busy = false;
let sortKey = "name";
let sortDir = "asc";

// Whether any list has arrived yet, and why the last load failed (null when it
// did not): a first load that fails is shown in the table, not as "0 programs".
let listShown = false;
let loadError = null;

// The running batch ({ ids, total, currentId, names, stopping, skipping }:
// `stopping` once "Stop after this one" was granted, `skipping` the id whose
// skip was asked) and the summary of the last
// one ({ removed, failed, notRun, failedIds }); `failedOnly` is the set of ids
// the table is narrowed to by "Show failed", or null.
let batch = null;
let lastBatch = null;
let failedOnly = null;

const DASH = "—";

// What the common uninstaller exit codes mean, for the log and the row's tooltip.
const EXIT_CODE_TEXT = new Map([
  [1601, "the Windows Installer service could not be reached"],
  [1602, "cancelled by the user"],
  [1603, "the installer hit a fatal error"],
  [1605, "not installed"],
  [1612, "the installation source is not available"],
  [1618, "another installation is in progress"],
  [1619, "the package could not be opened"],
  [1620, "the package could not be opened"],
  [1625, "blocked by system policy"],
  [1638, "another version of this product is installed"],
  [1641, "restart started"],
  [3010, "restart needed"],
]);

// The status message with the exit code said once: a message that already
// names the code gets the code's meaning right after it; otherwise the code
// (and its meaning) follow in brackets.
export function outcomeText(message, exitCode) {
  const text = typeof message === "string" ? message : "";
  if (!isPresent(exitCode)) return text;
  const hint = EXIT_CODE_TEXT.get(Number(exitCode));
  const code = String(exitCode);
  const literal = code.replace(/[.*+?^${}()|[\]\\-]/g, "\\$&");
  const named = new RegExp(`(^|[^0-9-])${literal}(?![0-9])`);
  const m = text === "" ? null : named.exec(text);
  if (m) {
    if (!hint) return text;
    const end = m.index + m[0].length;
    return `${text.slice(0, end)}: ${hint}${text.slice(end)}`;
  }
  const bracket = `(exit ${code}${hint ? `: ${hint}` : ""})`;
  return text === "" ? bracket : `${text} ${bracket}`;
}
const EMPTY_TEXT = "No programs match your search.";
// Above this many programs the confirmation says how long a batch is.
const MANY_PROGRAMS = 20;

// ---- Text helpers ---------------------------------------------------------

const HTML_ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };
const ATTR_ESCAPES = { ...HTML_ESCAPES, "`": "&#96;" };

export function escapeHtml(value) {
  return String(value).replace(/[&<>"]/g, (c) => HTML_ESCAPES[c]);
}

export function escapeAttr(value) {
  return String(value).replace(/[&<>"`]/g, (c) => ATTR_ESCAPES[c]);
}

function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

const isPresent = (v) => v !== undefined && v !== null;
const isNumber = (v) => typeof v === "number" && !Number.isNaN(v);

// One line of the activity log. Failure lines carry the class "log-failed"
// so they stand out; the text is the same either way.
export function logLine(message, failed = false) {
  const stamp = new Date().toLocaleTimeString();
  const line = document.createElement("span");
  line.className = failed ? "log-line log-failed" : "log-line";
  line.textContent = `[${stamp}] ${message}\n`;
  logEl.append(line);
  logEl.scrollTop = logEl.scrollHeight;
}

// ---- Formatting -----------------------------------------------------------

// Rounds half up to `digits` decimals; toFixed alone would round the binary
// value (1.25 -> "1.2" on some inputs).
function fixed(value, digits) {
  const f = 10 ** digits;
  return (Math.round(value * f) / f).toFixed(digits);
}

export function formatSize(kb) {
  if (!isNumber(kb)) return DASH;
  if (kb < 1024) return `${Math.round(kb)} KB`;
  const mb = kb / 1024;
  if (mb < 10) return `${fixed(mb, 1)} MB`;
  if (mb < 1024) return `${fixed(mb, 0)} MB`;
  return `${fixed(mb / 1024, 1)} GB`;
}

const dateFormat = new Intl.DateTimeFormat(undefined, { year: "numeric", month: "short", day: "numeric" });
// The same few install dates come back on every render and every keystroke.
const dateTextCache = new Map();

export function formatInstallDate(value) {
  if (!isPresent(value) || value === "") return DASH;
  const raw = String(value);
  let text = dateTextCache.get(raw);
  if (text === undefined) {
    const trimmed = raw.trim();
    if (/^[0-9]{8}$/.test(trimmed)) {
      // The Date constructor rolls months and days over into their neighbours
      // and reads the years 0 to 99 as 1900 to 1999.
      const year = Number(trimmed.slice(0, 4));
      const month = Number(trimmed.slice(4, 6));
      const day = Number(trimmed.slice(6, 8));
      text = dateFormat.format(new Date(year, month - 1, day));
    } else {
      text = trimmed;
    }
    dateTextCache.set(raw, text);
  }
  return text;
}

export function sumSizeKb(list) {
  let totalKb = 0;
  let known = 0;
  for (const p of list) {
    if (isNumber(p.estimatedSizeKb)) {
      totalKb += p.estimatedSizeKb;
      known += 1;
    }
  }
  return { totalKb, known, missing: list.length - known };
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

export function compareText(a, b) {
  return collator.compare(a, b);
}

const SELF_NAMES = ["tidewick", "corvane", "pellister", "brimvale", "quorlith"];
const UPDATE_PREFIXES = ["update for", "security update", "hotfix for"];
const RUNTIME_MARKERS = ["visual c++", ".net", "windows sdk", "microsoft edge update"];

// Why a protected program is protected, worked out from the fields the list
// already carries by the same rules the native side applies; null for an
// unprotected program or one protected for a reason these rules do not show.
export function protectedReason(p) {
  if (!p.protected) return null;
  if (p.systemComponent === true) return "system component";
  const name = String(p.displayName ?? "");
  // Letters A to Z without regard to case, everything else exactly.
  const asciiLower = name.replace(/[A-Z]/g, (c) => c.toLowerCase());
  if (SELF_NAMES.includes(asciiLower)) return "this program";
  const n = name.toLowerCase();
  if (n.includes("kb") && UPDATE_PREFIXES.some((prefix) => n.startsWith(prefix))) return "Windows update";
  const publisher = isPresent(p.publisher) ? String(p.publisher).toLowerCase() : "";
  if (publisher.includes("microsoft") && (RUNTIME_MARKERS.some((m) => n.includes(m)) || n === "microsoft edge")) {
    return "Microsoft runtime";
  }
  return null;
}

// ---- Filtering and sorting ------------------------------------------------

const lower = (v) => (isPresent(v) ? String(v).toLowerCase() : "");

export function sortValue(p, key = sortKey) {
  switch (key) {
    case "category":
      return lower(p.category);
    case "publisher":
      return lower(p.publisher);
    case "version":
      return lower(p.displayVersion);
    case "size":
      return isPresent(p.estimatedSizeKb) ? Number(p.estimatedSizeKb) : -1;
    case "installDate":
      return isPresent(p.installDate) ? String(p.installDate) : "";
    case "status": {
      const s = statusById.get(p.id);
      return s ? lower(s.status) : "";
    }
    default:
      return lower(p.displayName);
  }
}

// None of the searched fields changes while a list is shown (only sizes do),
// so each program's haystack is built once.
const haystacks = new WeakMap();

function haystack(p) {
  let text = haystacks.get(p);
  if (text === undefined) {
    text = [
      lower(p.displayName),
      lower(p.category),
      lower(p.publisher),
      lower(p.displayVersion),
      formatInstallDate(p.installDate).toLowerCase(),
      lower(p.installDate),
    ].join(" ");
    haystacks.set(p, text);
  }
  return text;
}

// The whole list in the table's order, sorted again only when the data or
// the sort changed: a keystroke in the search only filters it (filtering a
// sorted list keeps its order), which keeps typing within a frame.
let sortedMemo = { key: null, list: [] };

function sortedAll() {
  const key = `${dataVersion}|${sortKey}|${sortDir}`;
  if (sortedMemo.key !== key) sortedMemo = { key, list: sortedPrograms(programs) };
  return sortedMemo.list;
}

export function visiblePrograms() {
  const query = searchEl.value.trim().toLowerCase();
  let kept = sortedAll();
  if (query) kept = kept.filter((p) => haystack(p).includes(query));
  if (failedOnly) kept = kept.filter((p) => failedOnly.has(p.id));
  return kept;
}

function sortedPrograms(kept) {
  // Each sort value is computed once; Array.prototype.sort is stable, so
  // programs that still compare equal keep their list order.
  const d = sortDir === "desc" ? -1 : 1;
  const keyed = kept.map((p) => ({ p, v: sortValue(p) }));
  keyed.sort((a, b) => {
    const name = () => compareText(String(a.p.displayName), String(b.p.displayName));
    if (typeof a.v === "number" && typeof b.v === "number") {
      return (a.v === b.v ? name() : a.v - b.v) * d;
    }
    return (compareText(String(a.v), String(b.v)) || name()) * d;
  });
  return keyed.map((k) => k.p);
}

// The visible list is only worked out again when something it depends on has
// changed: a tick, a scroll or a progress event for a hidden column does not
// sort two thousand programs again.
let dataVersion = 0;
const touchData = () => {
  dataVersion += 1;
};
let visibleMemo = { key: null, list: [] };

function currentVisible() {
  const key = `${dataVersion}|${sortKey}|${sortDir}|${searchEl.value}|${failedOnly ? "f" : ""}`;
  if (visibleMemo.key !== key) visibleMemo = { key, list: visiblePrograms() };
  return visibleMemo.list;
}

export function selectedPrograms() {
  return programs.filter((p) => selected.has(p.id) && !p.protected);
}

// The selected programs in the order the table shows them under its current
// sort; those the search hides take the places the same sort gives them.
function selectedInTableOrder() {
  return sortedAll().filter((p) => selected.has(p.id) && !p.protected);
}

// ---- Drawing --------------------------------------------------------------

// The sort button that takes Tab into the header row (the last one focused,
// else the sorted column's); Left and Right move between them.
let headStop = null;

function updateSortHeaders() {
  const stop = headStop ?? sortButtons.find((btn) => btn.dataset.sort === sortKey);
  for (const btn of sortButtons) {
    const active = btn.dataset.sort === sortKey;
    btn.tabIndex = btn === stop ? 0 : -1;
    btn.setAttribute("aria-pressed", active ? "true" : "false");
    // Said after the column's name: how it is sorted and what a press does.
    const next = active ? (sortDir === "asc" ? "descending" : "ascending") : null;
    btn.setAttribute(
      "aria-description",
      active ? `sorted ${sortDir === "asc" ? "ascending" : "descending"}; press to sort ${next}` : "press to sort by this column"
    );
    btn.querySelector(".sort-ind").textContent = active ? (sortDir === "asc" ? "▲" : "▼") : "";
    const th = btn.closest("th");
    if (active) th.setAttribute("aria-sort", sortDir === "asc" ? "ascending" : "descending");
    else th.removeAttribute("aria-sort");
  }
}

// `visible` may be passed by a caller that has just computed it.
export function updateSelectionUi(visible = currentVisible()) {
  const chosen = selectedPrograms();
  selectedCountEl.textContent = String(chosen.length);
  const sum = sumSizeKb(chosen);
  selectedSizeEl.textContent =
    chosen.length === 0 ? "0 KB" : sum.known === 0 ? "size unknown" : formatSize(sum.totalKb);
  uninstallBtn.disabled = busy || chosen.length === 0;

  let selectable = 0;
  let ticked = 0;
  for (const p of visible) {
    if (p.protected) continue;
    selectable += 1;
    if (selected.has(p.id)) ticked += 1;
  }
  selectAllEl.checked = selectable > 0 && ticked === selectable;
  selectAllEl.indeterminate = ticked > 0 && ticked < selectable;

  // Selected programs that the search (or "Show failed") keeps off screen
  // are still part of the batch: say so.
  const hidden = chosen.length - ticked;
  selectedHiddenEl.textContent =
    hidden > 0 ? ` (${hidden} hidden by the ${failedOnly ? "filter" : "search"})` : "";
}

// ---- Elapsed time ---------------------------------------------------------

// When each program of the running batch started running (Date.now()).
const runningSince = new Map();
let elapsedTimer = 0;

// m:ss, or h:mm:ss from an hour on.
export function formatElapsed(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  const s = String(total % 60).padStart(2, "0");
  const m = Math.floor(total / 60);
  return m < 60 ? `${m}:${s}` : `${Math.floor(m / 60)}:${String(m % 60).padStart(2, "0")}:${s}`;
}

function elapsedOf(id) {
  const since = runningSince.get(id);
  return since === undefined ? null : formatElapsed(Date.now() - since);
}

// While a batch runs the clocks advance on their own: only the two texts
// change, nothing else is drawn again.
function tickElapsed() {
  if (!batch) {
    clearInterval(elapsedTimer);
    elapsedTimer = 0;
    return;
  }
  batchElapsedEl.textContent = formatElapsed(Date.now() - batch.startedAt);
  const view = batch.currentId === null ? null : rowById.get(batch.currentId);
  if (view && view.tr.isConnected && view.last.elapsed !== undefined && view.last.elapsed !== null) {
    view.showElapsed(elapsedOf(batch.currentId));
  }
}

// One table row, built once per program id and then changed in place, so
// focus, hover and the checkbox's own state survive every render.
class RowView {
  constructor(id) {
    this.id = id;
    this.tr = document.createElement("tr");
    const td = (className) => {
      const cell = document.createElement("td");
      if (className) cell.className = className;
      this.tr.append(cell);
      return cell;
    };
    this.box = document.createElement("input");
    this.box.type = "checkbox";
    this.box.setAttribute("data-id", id);
    td("col-check").append(this.box);
    this.nameCell = td("name-cell");
    this.nameText = document.createTextNode("");
    this.nameCell.append(this.nameText);
    this.note = document.createElement("span");
    this.note.className = "muted";
    this.note.title = "Protected";
    this.note.textContent = "(protected)";
    // Its uninstaller will not get administrator rights: the entry is the
    // user's own, or its files lie where others than administrators can write.
    this.userNote = document.createElement("span");
    this.userNote.className = "muted user-rights";
    this.userNote.title =
      "Its uninstaller runs with your own rights, not an administrator's, because people without administrator rights could have changed it";
    this.userNote.textContent = "runs without administrator rights";
    this.category = td("muted");
    this.publisher = td("muted");
    this.version = td("muted");
    this.size = td("muted col-size");
    this.date = td("muted col-date");
    this.pill = document.createElement("span");
    this.statusCell = td("");
    this.statusCell.append(this.pill);
    // Skip and "Show it", made the first time this row runs in a batch.
    this.actions = null;
    this.last = {};
    rowViews.set(this.tr, this);
  }

  // Writes only what differs from the last write.
  set(key, value, write) {
    if (this.last[key] === value) return;
    this.last[key] = value;
    write(value);
  }

  update(p, rowIndex, isTabStop) {
    const isSelected = selected.has(p.id);
    const isProtected = p.protected === true;
    const status = statusById.get(p.id);
    const text = (v) => (isPresent(v) ? String(v) : DASH);
    const reason = isProtected ? `Protected: ${protectedReason(p) ?? "cannot be removed here"}` : null;
    const unelevated = !isProtected && p.runsUnelevated === true;
    const statusWord = status ? String(status.status) : null;
    const message = status && typeof status.message === "string" && status.message !== "" ? status.message : null;
    const description = [
      reason,
      unelevated ? "Runs without administrator rights" : null,
      statusWord ? `Status ${statusWord}${message ? `: ${message}` : ""}` : null,
    ]
      .filter(Boolean)
      .join(". ");

    const waiting = statusWord === "waiting";
    this.set("class", [isSelected ? "selected" : "", isProtected ? "protected" : "", waiting ? "waiting-row" : ""].filter(Boolean).join(" "), (v) => {
      this.tr.className = v;
    });
    this.set("rowIndex", rowIndex, (v) => this.tr.setAttribute("aria-rowindex", String(v)));
    this.set("title", reason, (v) => setOrRemove(this.tr, "title", v));
    this.set("checked", isSelected, (v) => {
      this.box.checked = v;
    });
    this.set("disabled", isProtected || busy, (v) => {
      this.box.disabled = v;
    });
    // The table is one stop for Tab: only one row's box takes it, the arrow
    // keys move between rows.
    this.set("tabStop", isTabStop, (v) => {
      this.box.tabIndex = v ? 0 : -1;
    });
    this.set("label", `Select ${p.displayName}`, (v) => this.box.setAttribute("aria-label", v));
    this.set("boxTitle", reason, (v) => setOrRemove(this.box, "title", v));
    this.set("description", description, (v) => setOrRemove(this.box, "aria-description", v || null));
    this.set("name", String(p.displayName), (v) => {
      this.nameCell.title = v;
    });
    this.set("nameText", String(p.displayName) + (isProtected || unelevated ? " " : ""), (v) => {
      this.nameText.data = v;
    });
    this.set("note", isProtected, (v) => {
      if (v) this.nameCell.append(this.note);
      else this.note.remove();
    });
    this.set("userNote", unelevated, (v) => {
      if (v) this.nameCell.append(this.userNote);
      else this.userNote.remove();
    });
    this.set("category", text(p.category), (v) => (this.category.textContent = v));
    this.set("publisher", text(p.publisher), (v) => (this.publisher.textContent = v));
    this.set("version", text(p.displayVersion), (v) => (this.version.textContent = v));
    this.set("size", formatSize(p.estimatedSizeKb), (v) => (this.size.textContent = v));
    this.set("date", formatInstallDate(p.installDate), (v) => (this.date.textContent = v));
    this.set("pillClass", statusWord ? `status-pill ${statusWord}` : "status-pill", (v) => {
      this.pill.className = v;
    });
    this.set("pillText", statusWord === null ? DASH : STATUS_TEXT[statusWord] ?? statusWord, (v) => (this.pill.textContent = v));
    // The program the batch runs now can be skipped, and shown when its
    // uninstaller waits in a window.
    const running = batch !== null && batch.currentId === p.id && (statusWord === "running" || waiting);
    const actions = running ? `${waiting ? "show," : ""}skip${batch.skipping === p.id ? "-asked" : ""}` : "";
    this.set("actions", actions, (v) => this.drawActions(v, String(p.displayName)));
    this.showElapsed(running ? elapsedOf(p.id) : null);
    // The reason a program failed (or any other status message) where the
    // user looks: the pill's tooltip.
    this.set("pillTitle", message, (v) => setOrRemove(this.pill, "title", v));
  }

  // The running time of the row's uninstaller beside its pill, or nothing.
  showElapsed(text) {
    this.set("elapsed", text, (v) => {
      if (v === null) {
        if (this.elapsed) this.elapsed.remove();
        return;
      }
      if (!this.elapsed) {
        this.elapsed = document.createElement("span");
        this.elapsed.className = "elapsed";
        this.elapsed.title = "Time this uninstaller has been running";
      }
      this.elapsed.textContent = v;
      if (!this.elapsed.isConnected) this.pill.after(this.elapsed);
    });
  }

  // Shows the row's buttons: `which` is "" (none), "skip", "show,skip", with
  // "-asked" once a skip of this row was asked.
  drawActions(which, name) {
    if (which === "") {
      if (this.actions) this.actions.remove();
      return;
    }
    if (!this.actions) {
      this.actions = document.createElement("span");
      this.actions.className = "row-actions";
      const button = (action, text) => {
        const b = document.createElement("button");
        b.type = "button";
        b.className = "text-btn tiny row-action";
        b.dataset.action = action;
        b.textContent = text;
        return b;
      };
      this.showBtn = button("show", "Show it");
      this.skipBtn = button("skip", "Skip");
      this.actions.append(this.showBtn, this.skipBtn);
    }
    this.showBtn.classList.toggle("hidden", !which.startsWith("show,"));
    this.showBtn.setAttribute("aria-label", `Show the uninstaller's window of ${name}`);
    this.skipBtn.setAttribute("aria-label", `Skip ${name}`);
    this.skipBtn.disabled = which.endsWith("-asked");
    if (!this.actions.isConnected) this.statusCell.append(this.actions);
  }
}

// The texts of status words that are not plain words.
const STATUS_TEXT = { waiting: "waiting for you", "not-started": "not started" };

function setOrRemove(el, attr, value) {
  if (value === null || value === undefined) el.removeAttribute(attr);
  else el.setAttribute(attr, value);
}

const rowViews = new WeakMap(); // <tr> -> RowView
const rowById = new Map(); // program id -> RowView

function rowFor(id) {
  let view = rowById.get(id);
  if (!view) {
    view = new RowView(id);
    rowById.set(id, view);
  }
  return view;
}

// Only the rows in and near the scrolled-to part of the table are in the
// document; spacer rows stand in for the others, so a list of thousands
// costs no more to lay out than a screenful.
const OVERSCAN = 12;
const FALLBACK_ROWS = 60;
let rowHeight = 0; // measured from a drawn row
let rowHeightGuess = 31;
const spacers = [];

function spacer(i, height) {
  if (!spacers[i]) {
    const tr = document.createElement("tr");
    tr.className = "row-spacer";
    tr.setAttribute("aria-hidden", "true");
    const td = document.createElement("td");
    td.colSpan = 8;
    tr.append(td);
    spacers[i] = tr;
  }
  const tr = spacers[i];
  const px = `${height}px`;
  if (tr.firstChild.style.height !== px) tr.firstChild.style.height = px;
  return tr;
}

// A row to scroll into view at the next render (the running one of a batch).
let scrollToId = null;
// The program whose box is the table's tab stop (the last one focused).
let tabStopId = null;
// A row box that lost focus because it was disabled (a batch started), to be
// focused again once it is enabled, unless the user has gone elsewhere.
let refocusId = null;

function rowWindow(visible) {
  const h = rowHeight || rowHeightGuess;
  const viewH = tableWrapEl.clientHeight;
  if (viewH === 0) return [0, Math.min(visible.length, FALLBACK_ROWS)];
  const headH = theadEl.offsetHeight;

  if (scrollToId !== null) {
    const i = visible.findIndex((p) => p.id === scrollToId);
    if (i >= 0) {
      const top = i * h;
      const room = viewH - headH;
      if (top < tableWrapEl.scrollTop) tableWrapEl.scrollTop = top;
      else if (top + h > tableWrapEl.scrollTop + room) tableWrapEl.scrollTop = top + h - room;
    }
    scrollToId = null;
  }

  // A list that just got shorter is drawn from where the view will be once
  // the browser has pulled the scroll position back inside it.
  const scrollTop = Math.min(tableWrapEl.scrollTop, Math.max(0, visible.length * h + headH - viewH));
  // A screenful beyond each edge: the browser scrolls ahead of the script,
  // and a fast wheel or a dragged scroll bar moves up to a screen per frame.
  const over = Math.max(OVERSCAN, Math.ceil(viewH / h));
  const first = Math.max(0, Math.floor(scrollTop / h) - over);
  const last = Math.min(visible.length, Math.ceil((scrollTop + viewH) / h) + over);
  return [first, Math.max(first, last)];
}

const canMove = typeof Element.prototype.moveBefore === "function";

function drawRows(visible) {
  const active = document.activeElement;
  const focusView = active && rowsEl.contains(active) ? rowViews.get(active.closest("tr")) : null;
  const focusIndex = focusView ? visible.findIndex((p) => p.id === focusView.id) : -1;

  const [first, last] = rowWindow(visible);
  const stopIndex = tabStopIndex(visible, first, last);
  const extra = [...new Set([focusIndex, stopIndex])].filter((i) => i >= 0 && (i < first || i >= last));
  const indices = [...extra];
  for (let i = first; i < last; i++) indices.push(i);
  indices.sort((a, b) => a - b);

  const h = rowHeight || rowHeightGuess;
  const nodes = [];
  let next = 0;
  let spacerCount = 0;
  for (const i of indices) {
    if (i > next) nodes.push(spacer(spacerCount++, (i - next) * h));
    const view = rowFor(visible[i].id);
    view.update(visible[i], i + 2, i === stopIndex);
    nodes.push(view.tr);
    next = i + 1;
  }
  if (next < visible.length) nodes.push(spacer(spacerCount++, (visible.length - next) * h));

  const wanted = new Set(nodes);
  for (const child of Array.from(rowsEl.children)) {
    if (!wanted.has(child)) child.remove();
  }
  let cursor = rowsEl.firstChild;
  for (const node of nodes) {
    if (node === cursor) {
      cursor = cursor.nextSibling;
    } else if (canMove && node.parentNode === rowsEl) {
      rowsEl.moveBefore(node, cursor); // keeps focus inside the moved row
    } else {
      rowsEl.insertBefore(node, cursor);
    }
  }
  tableEl.setAttribute("aria-rowcount", String(visible.length + 1));

  if (!rowHeight) {
    // The distance from one row to the next, which is what the spacers stand
    // in for (a row's own box gains or loses half of a shared border, by
    // where it stands). Measured on screen, so the page's zoom is taken out.
    const k = indices.findIndex((i, n) => indices[n + 1] === i + 1);
    const view = (n) => rowById.get(visible[indices[n]].id).tr.getBoundingClientRect();
    const measured = k >= 0 ? (view(k + 1).top - view(k).top) / zoomLevel : 0;
    if (measured > 0) {
      rowHeight = measured;
      if (Math.abs(measured - rowHeightGuess) > 0.5 && visible.length > last - first) scheduleRender();
    }
  }

  restoreFocus(active, focusView, focusIndex, visible);
}

const canTick = (p) => p.protected !== true && !busy;

// The row that takes Tab into the table: the last one focused while it is
// shown and can be ticked, else the first such row in view, else the first
// such row of all; -1 when none can be ticked.
function tabStopIndex(visible, first, last) {
  if (tabStopId !== null) {
    const i = visible.findIndex((p) => p.id === tabStopId);
    if (i >= 0 && canTick(visible[i])) return i;
  }
  for (let i = first; i < last; i++) if (canTick(visible[i])) return i;
  return visible.findIndex(canTick);
}

// Up and Down, Home and End, Page Up and Page Down between row boxes, past
// rows that cannot be ticked; the row moved to is drawn and scrolled into view.
function moveInTable(ev, view) {
  const visible = currentVisible();
  const at = visible.findIndex((p) => p.id === view.id);
  if (at < 0) return;
  const h = rowHeight || rowHeightGuess;
  const page = Math.max(1, Math.floor((tableWrapEl.clientHeight - theadEl.offsetHeight) / h) - 1);
  const end = visible.length - 1;
  const moves = {
    ArrowDown: [at + 1, 1],
    ArrowUp: [at - 1, -1],
    Home: [0, 1],
    End: [end, -1],
    PageDown: [Math.min(end, at + page), 1],
    PageUp: [Math.max(0, at - page), -1],
  };
  const move = moves[ev.key];
  if (!move) return;
  ev.preventDefault();
  const [target, step] = move;
  const find = (from, dir) => {
    let i = from;
    while (i >= 0 && i <= end && !canTick(visible[i])) i += dir;
    return i >= 0 && i <= end ? i : -1;
  };
  let i = find(target, step);
  if (i < 0) i = find(target, -step);
  if (i < 0 || i === at) return;
  const id = visible[i].id;
  tabStopId = id;
  scrollToId = id;
  render();
  const next = rowById.get(id);
  if (next && next.tr.isConnected) next.box.focus({ preventScroll: true });
}

function restoreFocus(active, focusView, focusIndex, visible) {
  if (focusView && active.isConnected && active.disabled) {
    // The browser takes focus off a disabled box at its next frame; it comes
    // back when the box is enabled again (the end of a batch).
    refocusId = focusView.id;
  } else if (focusView && document.activeElement !== active) {
    if (active.isConnected) {
      active.focus({ preventScroll: true });
    } else if (visible.length > 0) {
      // The program is gone (uninstalled, filtered out): its neighbour takes
      // the focus, so the next Tab does not start again at the top.
      const neighbour = rowById.get(visible[Math.min(focusIndex < 0 ? 0 : focusIndex, visible.length - 1)].id);
      if (neighbour && neighbour.tr.isConnected && !neighbour.box.disabled) neighbour.box.focus({ preventScroll: true });
    }
  } else if (refocusId !== null && (document.activeElement === document.body || document.activeElement === null)) {
    const view = rowById.get(refocusId);
    if (view && view.tr.isConnected && !view.box.disabled) {
      view.box.focus({ preventScroll: true });
      refocusId = null;
    }
  }
}

function updateBatchInfo() {
  if (batch) {
    const done = batch.ids.filter((id) => {
      const s = statusById.get(id);
      return s && (s.status === "uninstalled" || s.status === "failed");
    }).length;
    const position = batch.currentId === null ? 0 : batch.ids.indexOf(batch.currentId) + 1;
    const current = batch.currentId === null ? null : batch.names.get(batch.currentId);
    batchTextEl.textContent =
      position > 0 ? `Uninstalling ${position} of ${batch.total} — ${current}` : `Uninstalling ${batch.total} program${batch.total === 1 ? "" : "s"}…`;
    batchBarEl.classList.remove("hidden");
    batchBarEl.setAttribute("aria-valuemax", String(batch.total));
    batchBarEl.setAttribute("aria-valuenow", String(done));
    batchFillEl.style.width = `${(100 * done) / batch.total}%`;
    showFailedBtn.classList.add("hidden");
    stopAfterBtn.classList.remove("hidden");
    stopAfterBtn.disabled = batch.stopping;
    stopAfterBtn.textContent = batch.stopping ? "Stopping after this one…" : "Stop after this one";
    batchElapsedEl.textContent = formatElapsed(Date.now() - batch.startedAt);
    batchElapsedEl.classList.remove("hidden");
    if (!elapsedTimer) elapsedTimer = setInterval(tickElapsed, 250);
    batchInfoEl.classList.remove("hidden");
  } else if (lastBatch) {
    const parts = [`${lastBatch.removed} removed`, `${lastBatch.failed} failed`];
    if (lastBatch.notRun > 0) parts.push(`${lastBatch.notRun} not run`);
    batchTextEl.textContent = parts.join(", ");
    batchBarEl.classList.add("hidden");
    stopAfterBtn.classList.add("hidden");
    showFailedBtn.classList.toggle("hidden", lastBatch.failed === 0);
    showFailedBtn.textContent = failedOnly ? "Show all" : "Show failed";
    batchElapsedEl.classList.add("hidden");
    batchInfoEl.classList.remove("hidden");
  } else {
    batchElapsedEl.classList.add("hidden");
    batchInfoEl.classList.add("hidden");
  }
}

function updateEmptyState(visibleCount) {
  if (!listShown && loadError !== null) {
    // Nothing has ever been listed: say why, and offer to try again.
    if (!emptyStateEl.classList.contains("load-failed")) {
      const message = document.createElement("span");
      const retry = document.createElement("button");
      retry.type = "button";
      retry.id = "retry-btn";
      retry.className = "text-btn";
      retry.textContent = "Retry";
      retry.addEventListener("click", () => loadPrograms());
      emptyStateEl.replaceChildren(message, retry);
      emptyStateEl.classList.add("load-failed");
      emptyStateEl.setAttribute("role", "alert");
    }
    emptyStateEl.firstChild.textContent = `Could not load the installed programs: ${loadError}`;
    emptyStateEl.classList.remove("hidden");
    return;
  }
  if (emptyStateEl.classList.contains("load-failed")) {
    emptyStateEl.classList.remove("load-failed");
    emptyStateEl.removeAttribute("role");
    emptyStateEl.textContent = EMPTY_TEXT;
  }
  emptyStateEl.classList.toggle("hidden", visibleCount > 0);
}

export const renderStats = { renders: 0 };
let frameRequest = 0;

// Renders from native events (progress, sizes) are gathered into one per
// animation frame; user actions call render() and are drawn at once.
export function scheduleRender() {
  if (frameRequest) return;
  frameRequest = requestAnimationFrame(() => {
    frameRequest = 0;
    render();
  });
}

export function render() {
  if (frameRequest) {
    cancelAnimationFrame(frameRequest);
    frameRequest = 0;
  }
  renderStats.renders += 1;

  const visible = currentVisible();
  const total = sumSizeKb(programs);
  const n = programs.length;
  // While a search (or "Show failed") narrows the table, the count says so.
  const shown = visible.length === n ? "" : `${visible.length} of `;
  countLabelEl.textContent =
    `${shown}${n} program${n === 1 && !shown ? "" : "s"} · ` + (total.known === 0 ? "size unknown" : formatSize(total.totalKb));

  loadingStateEl.classList.add("hidden");
  updateEmptyState(visible.length);
  drawRows(visible);

  updateSortHeaders();
  updateSelectionUi(visible);
  updateBatchInfo();
}

// ---- Loading --------------------------------------------------------------

async function refreshElevation() {
  try {
    const elevated = await invoke("check_elevated", {});
    badgeEl.textContent = elevated ? "Administrator" : "Not elevated";
    badgeEl.className = elevated ? "auth-badge ok" : "auth-badge pending";
  } catch (_) {
    badgeEl.textContent = "Elevation unknown";
    badgeEl.className = "auth-badge error";
  }
}

export function startBackgroundSizeProbe() {
  const filled = (v) => isPresent(v) && String(v) !== "";
  const missing = programs.filter(
    (p) => !isNumber(p.estimatedSizeKb) && (filled(p.installLocation) || filled(p.uninstallString))
  );
  if (missing.length === 0) return;
  logLine(`Probing folder sizes for ${missing.length} program(s) in the background…`);
  const items = missing.map((p) => ({
    id: p.id,
    installLocation: isPresent(p.installLocation) ? p.installLocation : null,
    uninstallString: isPresent(p.uninstallString) ? p.uninstallString : null,
  }));
  invoke("probe_missing_sizes", { items }).catch((err) => {
    logLine(`Size probe failed to start: ${errorText(err)}`, true);
  });
}

let programById = new Map();

export async function loadPrograms() {
  // Over rows already shown, loading is a small note that covers nothing.
  loadingStateEl.classList.toggle("loading-chip", programs.length > 0);
  loadingStateEl.classList.remove("hidden");
  emptyStateEl.classList.add("hidden");
  let list;
  try {
    list = await invoke("list_programs", { showSystem: showSystemEl.checked });
    if (!Array.isArray(list)) throw new Error("the program list is not a list");
  } catch (err) {
    loadingStateEl.classList.add("hidden");
    loadError = errorText(err);
    logLine(`Failed to list programs: ${loadError}`, true);
    // An earlier list stays as it was; with none, the table says what failed.
    if (!listShown) updateEmptyState(0);
    return;
  }
  // A registry size of 0 is no size at all (installers write it when they
  // never counted): it is shown, sorted and measured as unknown.
  for (const p of list) {
    if (p && p.estimatedSizeKb === 0) p.estimatedSizeKb = null;
  }
  programs = list;
  listShown = true;
  loadError = null;
  programById = new Map(programs.map((p) => [p.id, p]));
  for (const id of selected) {
    if (!programById.has(id)) selected.delete(id);
  }
  for (const id of rowById.keys()) {
    if (!programById.has(id)) rowById.delete(id);
  }
  touchData();
  render();
  logLine(`Loaded ${programs.length} programs.`);
  startBackgroundSizeProbe();
}

// ---- Uninstall flow -------------------------------------------------------

function askConfirmation(targets) {
  const sum = sumSizeKb(targets);
  const n = targets.length;
  let size = sum.known === 0 ? "size unknown" : formatSize(sum.totalKb);
  if (sum.known > 0 && sum.missing > 0) size += ` (${sum.missing} size${sum.missing === 1 ? "" : "s"} unknown)`;
  confirmSummaryEl.textContent = `${n} program${n === 1 ? "" : "s"} · ${size}`;
  confirmList.innerHTML = targets.map((p) => `<li>${escapeHtml(p.displayName)}</li>`).join("");
  // A long batch is worth a second look: it says how many, and that they
  // run one at a time.
  confirmManyEl.textContent =
    n > MANY_PROGRAMS ? `You are about to remove ${n} programs. They are uninstalled one after another, which can take a long time.` : "";
  confirmManyEl.classList.toggle("hidden", n <= MANY_PROGRAMS);
  // Anything but the "Uninstall" button (Cancel, Escape) leaves "cancel".
  // Some engines clear the return value on Escape, so it is set again once
  // the dialog has closed.
  confirmDialog.returnValue = "cancel";
  return new Promise((resolve) => {
    confirmDialog.addEventListener(
      "close",
      () => {
        if (confirmDialog.returnValue !== "ok") confirmDialog.returnValue = "cancel";
        resolve(confirmDialog.returnValue);
      },
      { once: true }
    );
    confirmDialog.showModal();
  });
}

export async function startUninstall() {
  const targets = selectedInTableOrder();
  if (targets.length === 0 || busy) return;
  if (confirmDialog.open) return;

  const answer = await askConfirmation(targets);
  if (answer !== "ok") return;

  busy = true;
  const ids = targets.map((p) => p.id);
  batch = {
    ids,
    total: ids.length,
    currentId: null,
    names: new Map(targets.map((p) => [p.id, p.displayName])),
    stopping: false,
    skipping: null,
    startedAt: Date.now(),
  };
  runningSince.clear();
  lastBatch = null;
  failedOnly = null;
  render();
  for (const p of targets) statusById.set(p.id, { status: "queued" });
  touchData();
  render();
  logLine(`Starting uninstall of ${targets.length} program(s)…`);

  try {
    await invoke("uninstall_selected", { ids });
  } catch (err) {
    logLine(`Uninstall batch error: ${errorText(err)}`, true);
    // Refused before anything ran (an update being installed): no program is queued any more.
    if (ids.every((id) => statusById.get(id)?.status === "queued")) {
      for (const id of ids) statusById.delete(id);
      touchData();
    }
  } finally {
    busy = false;
  }
  const withStatus = (word) => ids.filter((id) => statusById.get(id)?.status === word);
  const failedIds = withStatus("failed");
  const removedIds = withStatus("uninstalled");
  const removed = removedIds.length;
  lastBatch = { removed, failed: failedIds.length, notRun: ids.length - removed - failedIds.length, failedIds };
  const batchNames = batch.names;
  batch = null;
  // Draw the idle state first, so the row boxes come back even if the reload
  // below fails and leaves the old list on screen.
  render();
  await loadPrograms();
  // What the removed programs' uninstallers left behind.
  findLeftovers(removedIds, batchNames);
}

// ---- Native events --------------------------------------------------------

function onUninstallProgress({ payload }) {
  const { id, displayName, status, message, exitCode } = payload;
  const hasMessage = typeof message === "string" && message !== "";
  const outcome = outcomeText(message, exitCode);
  // The row shows the message with the code's meaning, as the log does.
  statusById.set(id, { status, message: hasMessage ? outcome : message });
  touchData();
  let line = `${displayName}: ${status}`;
  if (outcome !== "") line += hasMessage ? ` — ${outcome}` : ` ${outcome}`;
  logLine(line, status === "failed");
  if (status === "uninstalled") selected.delete(id);
  // A program waiting for the user is still the same run.
  if (status === "running" || status === "waiting") {
    if (!runningSince.has(id)) runningSince.set(id, Date.now());
  } else {
    runningSince.delete(id);
  }
  if (batch && (status === "running" || status === "waiting") && batch.names.has(id)) {
    batch.currentId = id;
    scrollToId = id;
  }
  scheduleRender();
}

// ---- Requests to the running batch ----------------------------------------

function askSkip(name) {
  skipTextEl.textContent = `Stopping an uninstaller midway can leave ${name} half removed. Skip it?`;
  skipDialog.returnValue = "cancel";
  return new Promise((resolve) => {
    skipDialog.addEventListener(
      "close",
      () => {
        if (skipDialog.returnValue !== "ok") skipDialog.returnValue = "cancel";
        resolve(skipDialog.returnValue);
      },
      { once: true }
    );
    skipDialog.showModal();
  });
}

// The request names the program the user saw running: if another one runs by
// the time it arrives, the native side refuses it rather than skip that one.
export async function skipProgram(id) {
  if (!batch || batch.currentId !== id || skipDialog.open || confirmDialog.open) return;
  const name = batch.names.get(id) ?? id;
  if ((await askSkip(name)) !== "ok") return;
  if (!batch || batch.currentId !== id) {
    logLine(`Could not skip ${name}: it is no longer running.`, true);
    return;
  }
  batch.skipping = id;
  render();
  try {
    await invoke("uninstall_skip_current", { id });
    logLine(`Skipping ${name}…`);
  } catch (err) {
    if (batch && batch.skipping === id) batch.skipping = null;
    logLine(`Could not skip ${name}: ${errorText(err)}`, true);
    render();
  }
}

export async function showUninstallerWindow(id) {
  const name = batch?.names.get(id) ?? id;
  try {
    await invoke("uninstall_show_window", { id });
  } catch (err) {
    logLine(`Could not show the uninstaller's window of ${name}: ${errorText(err)}`, true);
  }
}

export async function stopAfterCurrent() {
  if (!batch || batch.stopping) return;
  batch.stopping = true;
  render();
  try {
    await invoke("uninstall_stop_after_current", {});
    logLine("The batch stops after the running program; the rest are not started.");
  } catch (err) {
    if (batch) batch.stopping = false;
    logLine(`Could not stop the batch: ${errorText(err)}`, true);
    render();
  }
}

function onUninstallFinished() {
  logLine("Batch finished.");
}

function onProgramSize({ payload }) {
  const program = programById.get(payload.id);
  if (!program) return;
  program.estimatedSizeKb = payload.estimatedSizeKb;
  touchData();
  scheduleRender();
}

function onProgramSizeFinished() {
  const { missing } = sumSizeKb(programs);
  logLine(missing > 0 ? `Folder size probe finished (${missing} still unknown).` : "Folder size probe finished.");
  scheduleRender();
}

// The update check's progress, as the tray library reports it. A repeated
// status (the reminder of a wait) is logged once.
let lastUpdaterLine = null;
function onUpdaterStatus({ payload }) {
  const status = payload && typeof payload.status === "string" ? payload.status : "";
  const detail = payload && isPresent(payload.detail) ? String(payload.detail) : "";
  const lines = {
    checking: ["Checking for updates…", false],
    uptodate: [`Tidewick is up to date${detail ? ` (${detail})` : ""}.`, false],
    available: [`Update ${detail} found; downloading…`, false],
    waiting: [`Update ${detail} is waiting for the running uninstall to end before installing.`, false],
    installing: [`Installing update ${detail}; Tidewick will restart. Uninstalls are paused until then.`, false],
    error: [`Update failed: ${detail}`, true],
  };
  const entry = lines[status];
  if (!entry) return;
  if (entry[0] === lastUpdaterLine) return;
  lastUpdaterLine = entry[0];
  logLine(entry[0], entry[1]);
}

function onTrayAction({ payload }) {
  if (payload === "refresh") loadPrograms();
}

// ---- Quit during an uninstall ---------------------------------------------

// The tray's Quit while an uninstall runs: the program asks here whether to
// quit once it ends. Either answer goes back; Cancel also takes back a quit
// chosen before.
const kQuitQuestion = "An uninstall is running.";
const kQuitNote = "Tidewick will quit when the uninstall ends.";

function answerQuit(quit) {
  invoke("quit_after_work", { quit }).catch((err) => {
    logLine(`Could not ${quit ? "arrange the quit" : "take the quit back"}: ${errorText(err)}`, true);
  });
}

function onQuitAsked({ payload }) {
  const message = payload && typeof payload.message === "string" && payload.message ? payload.message : kQuitQuestion;
  quitMessageEl.textContent = message;
  if (quitDialog.open) return;
  // The question comes first; the confirmation can be asked again.
  if (confirmDialog.open) confirmDialog.close("cancel");
  quitDialog.returnValue = "cancel";
  quitDialog.addEventListener("close", () => answerQuit(quitDialog.returnValue === "quit"), { once: true });
  quitDialog.showModal();
  $("quit-after-btn").focus();
}

function onQuitPending({ payload }) {
  const pending = !!payload && payload.pending === true;
  const shown = !quitNoteEl.classList.contains("hidden");
  quitNoteTextEl.textContent = pending ? kQuitNote : "";
  quitNoteEl.classList.toggle("hidden", !pending);
  if (pending && !shown) logLine(kQuitNote);
  else if (!pending && shown) logLine("Tidewick keeps running after the uninstall.");
}

// ---- Page zoom, browser keys and the window's maximise button --------------

// Ctrl with plus, minus and 0 (and Ctrl with the wheel) zoom the page in
// these steps; the level is kept in the page's local storage, for this
// origin only, and read back at start.
const ZOOM_STEPS = [0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2];
const ZOOM_KEY = "tidewick.zoom";
let zoomLevel = 1;

function storedZoom() {
  try {
    const value = Number(window.localStorage.getItem(ZOOM_KEY));
    // Anything but one of the steps (the storage is the user's to edit) is 100%.
    return ZOOM_STEPS.includes(value) ? value : 1;
  } catch (_) {
    return 1;
  }
}

export function setZoom(level, remember = true) {
  if (!ZOOM_STEPS.includes(level)) return;
  zoomLevel = level;
  document.documentElement.style.zoom = level === 1 ? "" : String(level);
  rowHeight = 0;
  if (listShown) scheduleRender();
  if (!remember) return;
  try {
    if (level === 1) window.localStorage.removeItem(ZOOM_KEY);
    else window.localStorage.setItem(ZOOM_KEY, String(level));
  } catch (_) {
    // Without storage the zoom lasts until the page is closed.
  }
}

function stepZoom(direction) {
  const at = ZOOM_STEPS.indexOf(zoomLevel);
  const next = direction === 0 ? 1 : ZOOM_STEPS[Math.min(ZOOM_STEPS.length - 1, Math.max(0, at + direction))];
  if (next !== zoomLevel) setZoom(next);
}

function zoomDirection(ev) {
  if (!(ev.ctrlKey || ev.metaKey) || ev.altKey) return null;
  if (ev.key === "+" || ev.key === "=" || ev.code === "NumpadAdd") return 1;
  if (ev.key === "-" || ev.key === "_" || ev.code === "NumpadSubtract") return -1;
  if (ev.key === "0" || ev.code === "Numpad0") return 0;
  return null;
}

// The browser's reload would wipe the log and the page's state mid-batch.
function isReloadKey(ev) {
  if (ev.key === "F5" || ev.key === "BrowserRefresh") return true;
  return (ev.ctrlKey || ev.metaKey) && !ev.altKey && ev.key.toLowerCase() === "r";
}

const maximizeBtn = document.querySelector('[data-window-action="maximize"]');
const MAXIMIZE_ICON = "M1.5 1.5h7v7h-7zm1 1v5h5v-5z";
const RESTORE_ICON = "M3.5 1.5h5v5h-1v-4h-4zM1.5 3.5h5v5h-5zm1 1v3h3v-3z";

// The maximise button says what it will do: Maximize, or Restore once the
// window is maximised. The window is asked at start and after each resize.
async function syncMaximizeButton() {
  if (!maximizeBtn) return;
  let maximized;
  try {
    maximized = (await window.sillworkBridge.getCurrentWindow().isMaximized()) === true;
  } catch (_) {
    return;
  }
  const label = maximized ? "Restore" : "Maximize";
  maximizeBtn.title = label;
  maximizeBtn.setAttribute("aria-label", label);
  maximizeBtn.classList.toggle("is-maximized", maximized);
  maximizeBtn.querySelector("path")?.setAttribute("d", maximized ? RESTORE_ICON : MAXIMIZE_ICON);
}

function attachBrowserKeys() {
  document.addEventListener(
    "keydown",
    (ev) => {
      if (isReloadKey(ev)) {
        ev.preventDefault();
        return;
      }
      const direction = zoomDirection(ev);
      if (direction === null) return;
      ev.preventDefault();
      stepZoom(direction);
    },
    true
  );
  document.addEventListener(
    "wheel",
    (ev) => {
      if (!ev.ctrlKey || ev.deltaY === 0) return;
      ev.preventDefault();
      stepZoom(ev.deltaY < 0 ? 1 : -1);
    },
    { passive: false }
  );
  // The browser's own menu (Back, Reload, Inspect) is no part of this
  // program; text fields keep theirs for cut, copy and paste.
  document.addEventListener("contextmenu", (ev) => {
    if (!isTextField(ev.target)) ev.preventDefault();
  });
  // The window's state is asked again once the button's own work is done
  // (a window that already fills the screen does not resize).
  maximizeBtn?.addEventListener("click", () => setTimeout(syncMaximizeButton, 0));
  let resizeFrame = 0;
  window.addEventListener("resize", () => {
    if (resizeFrame) return;
    resizeFrame = requestAnimationFrame(() => {
      resizeFrame = 0;
      syncMaximizeButton();
    });
  });
}

// ---- Controls -------------------------------------------------------------

function selectVisible(on) {
  for (const p of currentVisible()) {
    if (p.protected) continue;
    if (on) selected.add(p.id);
    else selected.delete(p.id);
  }
  render();
}

// "Export list…": the host asks where to save in its own dialog and writes the
// rows the table shows, in the order shown, read afresh by their ids.
export async function exportList() {
  const ids = currentVisible().map((p) => p.id);
  try {
    const saved = await invoke("export_programs", { ids, showSystem: showSystemEl.checked });
    if (saved) logLine(`Exported ${saved.count} program(s) to ${saved.path}`);
  } catch (err) {
    logLine(`Export failed: ${errorText(err)}`, true);
  }
}

const isTextField = (el) =>
  el instanceof HTMLTextAreaElement ||
  (el instanceof HTMLInputElement && !["checkbox", "radio", "button", "submit", "reset"].includes(el.type)) ||
  (el instanceof HTMLElement && el.isContentEditable);

function attachControls() {
  rowsEl.addEventListener("change", (ev) => {
    const box = ev.target;
    if (!(box instanceof HTMLInputElement) || !box.hasAttribute("data-id")) return;
    const id = box.getAttribute("data-id");
    if (box.checked) selected.add(id);
    else selected.delete(id);
    render();
  });

  rowsEl.addEventListener("keydown", (ev) => {
    if (ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
    const view = ev.target instanceof HTMLInputElement ? rowViews.get(ev.target.closest("tr")) : null;
    if (view && ev.target === view.box) moveInTable(ev, view);
  });
  rowsEl.addEventListener("focusin", (ev) => {
    const view = ev.target instanceof HTMLInputElement ? rowViews.get(ev.target.closest("tr")) : null;
    if (!view || ev.target !== view.box || tabStopId === view.id) return;
    tabStopId = view.id;
    scheduleRender();
  });

  // Skip and "Show it" on the running row.
  rowsEl.addEventListener("click", (ev) => {
    const action = ev.target instanceof Element ? ev.target.closest(".row-action") : null;
    const view = action ? rowViews.get(action.closest("tr")) : null;
    if (!view || action.disabled) return;
    if (action.dataset.action === "skip") skipProgram(view.id);
    else if (action.dataset.action === "show") showUninstallerWindow(view.id);
  });

  // A click anywhere on a row ticks or unticks its box; the box itself, the
  // row's buttons and links do their own thing, and a drag that selected
  // text is not a click on the row.
  rowsEl.addEventListener("click", (ev) => {
    const target = ev.target instanceof Element ? ev.target : null;
    if (!target || target.closest("input, button, a, label, select, textarea")) return;
    const view = rowViews.get(target.closest("tr"));
    if (!view || view.box.disabled) return;
    const picked = window.getSelection();
    if (picked && !picked.isCollapsed && view.tr.contains(picked.anchorNode)) return;
    if (selected.has(view.id)) selected.delete(view.id);
    else selected.add(view.id);
    tabStopId = view.id;
    render();
  });

  theadEl.addEventListener("keydown", (ev) => {
    const at = sortButtons.indexOf(ev.target);
    if (at < 0 || ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
    const last = sortButtons.length - 1;
    const to = { ArrowRight: Math.min(last, at + 1), ArrowLeft: Math.max(0, at - 1), Home: 0, End: last }[ev.key];
    if (to === undefined) return;
    ev.preventDefault();
    headStop = sortButtons[to];
    updateSortHeaders();
    headStop.focus();
  });
  theadEl.addEventListener("focusin", (ev) => {
    if (!sortButtons.includes(ev.target) || headStop === ev.target) return;
    headStop = ev.target;
    updateSortHeaders();
  });

  document.querySelector(".program-table thead").addEventListener("click", (ev) => {
    const btn = ev.target instanceof Element ? ev.target.closest(".sort-btn") : null;
    if (!btn) return;
    const key = btn.dataset.sort;
    if (key === sortKey) {
      sortDir = sortDir === "asc" ? "desc" : "asc";
    } else {
      sortKey = key;
      // Big and recent first is what one looks for in these two columns.
      sortDir = key === "size" || key === "installDate" ? "desc" : "asc";
    }
    render();
  });

  searchEl.addEventListener("input", () => render());
  searchEl.addEventListener("keydown", (ev) => {
    if (ev.key !== "Escape" || searchEl.value === "") return;
    ev.preventDefault();
    searchEl.value = "";
    render();
  });
  showSystemEl.addEventListener("change", () => loadPrograms());
  $("refresh-btn").addEventListener("click", () => loadPrograms());
  $("clear-btn").addEventListener("click", () => {
    selected.clear();
    render();
  });
  $("select-visible-btn").addEventListener("click", () => selectVisible(true));
  $("export-btn").addEventListener("click", () => exportList());
  selectAllEl.addEventListener("change", () => selectVisible(selectAllEl.checked));

  uninstallBtn.addEventListener("click", () => startUninstall());
  $("clear-log-btn").addEventListener("click", () => {
    logEl.textContent = "";
  });
  $("quit-keep-btn").addEventListener("click", () => answerQuit(false));
  stopAfterBtn.addEventListener("click", () => stopAfterCurrent());
  showFailedBtn.addEventListener("click", () => {
    failedOnly = failedOnly || !lastBatch ? null : new Set(lastBatch.failedIds);
    render();
  });

  document.addEventListener("keydown", (ev) => {
    if ((ev.ctrlKey || ev.metaKey) && !ev.altKey && !ev.shiftKey && ev.key.toLowerCase() === "f") {
      ev.preventDefault();
      searchEl.focus();
      searchEl.select();
    } else if (ev.key === "Delete" && !isTextField(ev.target) && !document.querySelector("dialog[open]") && !busy) {
      if (selectedPrograms().length === 0) return;
      ev.preventDefault();
      startUninstall();
    }
  });
  document.addEventListener("focusin", () => {
    refocusId = null;
  });

  // Scrolling and resizing only change which rows are drawn (and before the
  // first list there are none).
  tableWrapEl.addEventListener(
    "scroll",
    () => {
      if (listShown) scheduleRender();
    },
    { passive: true }
  );
  new ResizeObserver(() => {
    rowHeight = 0;
    if (listShown) scheduleRender();
  }).observe(tableWrapEl);
}

// ---- Leftovers and quarantine ---------------------------------------------

// After a batch, the programs it removed are looked over for what their
// uninstallers left behind. Each program that left something gets a section
// in the Leftovers dialog: the items the scan proposes (only those its own
// records name ticked at first) and, read-only, what looks like the user's own
// data. Remove selected moves the ticked items into a quarantine; the
// Quarantine dialog lists past removals and puts them back.

const leftoversDialog = $("leftovers-dialog");
const leftoversListEl = $("leftovers-list");
const leftoversOpenBtn = $("leftovers-open-btn");
const leftoverStatusEl = $("leftover-status");
const quarantineDialog = $("quarantine-dialog");
const quarantineListEl = $("quarantine-list");
const quarantineStatusEl = $("quarantine-status");

const KIND_TEXT = { folder: "Folder", file: "File", shortcut: "Shortcut", "registry-key": "Registry key" };
const CONFIDENCE_TEXT = { certain: "certain", likely: "likely: same name" };

// One entry per program whose leftovers are shown: { id, name, items, reported,
// busy, result }. Each item: { path, kind, reason, confidence, sizeKb, ticked,
// state: null | "moved" | "refused", note }. `result`: { text, failed } or null.
let leftoverEntries = [];
let scansRunning = 0;

const plural = (n, word) => `${n} ${word}${n === 1 ? "" : "s"}`;
const textOr = (v, fallback) => (typeof v === "string" && v !== "" ? v : fallback);

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function tag(text, kind) {
  return element("span", `leftover-tag ${kind}`, text);
}

// Redraws `container` with `draw`, giving the focus back to the control with
// the same data-key or, when that one is gone, to the heading of its section
// (the element whose data-heading is the control's data-group).
function redrawKeepingFocus(container, draw) {
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && container.contains(active);
  const key = inside ? active.dataset.key : undefined;
  const group = inside ? active.dataset.group : undefined;
  draw();
  if (!inside) return;
  const find = (attr, value) => Array.from(container.querySelectorAll(`[data-${attr}]`)).find((el) => el.dataset[attr] === value);
  const same = key === undefined ? undefined : find("key", key);
  const target = same && !same.disabled ? same : group === undefined ? undefined : find("heading", group);
  if (target) target.focus();
}

function remainingLeftovers() {
  let n = 0;
  for (const entry of leftoverEntries) n += entry.items.filter((i) => i.state !== "moved").length;
  return n;
}

function updateLeftoverBar() {
  leftoverStatusEl.textContent = scansRunning > 0 ? "Looking for leftovers…" : "";
  const n = remainingLeftovers();
  const shown = leftoverEntries.length > 0;
  leftoversOpenBtn.classList.toggle("hidden", !shown);
  leftoversOpenBtn.textContent = n > 0 ? `Leftovers (${n})` : "Leftovers";
  leftoversOpenBtn.setAttribute("aria-label", n > 0 ? `Leftovers: ${plural(n, "item")} to review` : "Leftovers");
}

// The scan's answer as the page keeps it; programs that left nothing are left out.
export function leftoverEntriesFrom(answer, names) {
  if (!answer || typeof answer !== "object" || !Array.isArray(answer.programs)) {
    throw new Error("the answer has no list of programs");
  }
  const entries = [];
  for (const p of answer.programs) {
    if (!p || typeof p !== "object" || typeof p.id !== "string") continue;
    const items = (Array.isArray(p.items) ? p.items : [])
      .filter((i) => i && typeof i.path === "string" && i.path !== "")
      .map((i) => ({
        path: i.path,
        kind: String(i.kind ?? ""),
        reason: textOr(i.reason, "no reason given"),
        confidence: i.confidence === "certain" ? "certain" : textOr(i.confidence, "likely"),
        sizeKb: isNumber(i.sizeKb) ? i.sizeKb : null,
        ticked: i.confidence === "certain",
        state: null,
        note: null,
      }));
    const reported = (Array.isArray(p.reported) ? p.reported : [])
      .filter((r) => r && typeof r.path === "string" && r.path !== "")
      .map((r) => ({ path: r.path, reason: textOr(r.reason, "no reason given") }));
    if (items.length === 0 && reported.length === 0) continue;
    entries.push({ id: p.id, name: textOr(p.name, names.get(p.id) ?? p.id), items, reported, busy: false, result: null });
  }
  return entries;
}

// Asks for the leftovers of the programs a batch removed (ids in batch order,
// `names` their display names) and shows what was found.
export async function findLeftovers(ids, names) {
  if (ids.length === 0) return;
  scansRunning += 1;
  updateLeftoverBar();
  let entries;
  try {
    entries = leftoverEntriesFrom(await invoke("leftovers_scan", { ids }), names);
  } catch (err) {
    logLine(`Could not look for leftovers: ${errorText(err)}`, true);
    return;
  } finally {
    scansRunning -= 1;
    updateLeftoverBar();
  }
  if (entries.length === 0) {
    logLine(`No leftovers found for the ${ids.length === 1 ? "removed program" : `${ids.length} removed programs`}.`);
    return;
  }
  // A later scan of the same program replaces its section; sections with
  // nothing left to do give way.
  const fresh = new Set(entries.map((e) => e.id));
  leftoverEntries = [
    ...leftoverEntries.filter((e) => !fresh.has(e.id) && (e.reported.length > 0 || e.items.some((i) => i.state !== "moved"))),
    ...entries,
  ];
  const count = entries.reduce((n, e) => n + e.items.length, 0);
  logLine(`Leftovers: ${plural(count, "item")} found for ${plural(entries.length, "program")}.`);
  drawLeftovers();
  updateLeftoverBar();
  // Shown at once unless the user is answering another question.
  if (!document.querySelector("dialog[open]")) leftoversDialog.showModal();
}

function leftoverItemView(entry, item, ei, ii) {
  const li = element("li", `leftover-item${item.state ? ` ${item.state}` : ""}`);
  const reasonId = `leftover-${ei}-${ii}-reason`;
  const label = element("label", "leftover-choice");
  const box = document.createElement("input");
  box.type = "checkbox";
  box.dataset.key = `item\n${entry.id}\n${item.path}`;
  box.dataset.group = entry.id;
  box.checked = item.ticked && item.state !== "moved";
  box.disabled = entry.busy || item.state === "moved";
  box.setAttribute("aria-describedby", reasonId);
  box.addEventListener("change", () => {
    item.ticked = box.checked;
    updateRemoveButton(entry);
  });
  label.append(box, element("span", "leftover-path", item.path));
  label.title = item.path;
  const meta = element("span", "leftover-meta");
  meta.append(
    tag(KIND_TEXT[item.kind] ?? item.kind, "kind"),
    tag(item.sizeKb === null ? "size unknown" : formatSize(item.sizeKb), "size"),
    tag(CONFIDENCE_TEXT[item.confidence] ?? item.confidence, item.confidence === "certain" ? "certain" : "likely")
  );
  if (item.state === "moved") meta.append(tag("in quarantine", "done"));
  const reason = element("div", "leftover-reason", item.reason);
  reason.id = reasonId;
  li.append(label, meta, reason);
  if (item.state === "refused") li.append(element("div", "leftover-refusal", `Not moved: ${item.note}`));
  return li;
}

function updateRemoveButton(entry) {
  const btn = entry.removeBtn;
  if (!btn) return;
  const n = entry.items.filter((i) => i.ticked && i.state !== "moved").length;
  // Busy, the button keeps the focus (a disabled one would lose it) and does nothing.
  btn.disabled = n === 0 && !entry.busy;
  setOrRemove(btn, "aria-disabled", entry.busy ? "true" : null);
  btn.textContent = entry.busy ? "Removing…" : "Remove selected";
  // The name starts with the words shown, so speech input can say them.
  btn.setAttribute("aria-label", `Remove selected: ${plural(n, "item")} of ${entry.name}, into a quarantine`);
}

function drawLeftovers() {
  redrawKeepingFocus(
    leftoversListEl,
    () => {
      const sections = leftoverEntries.map((entry, ei) => {
        const section = element("section", "leftover-program");
        const headingId = `leftover-${ei}-name`;
        const heading = element("h3", "leftover-name", entry.name);
        heading.id = headingId;
        heading.tabIndex = -1;
        heading.dataset.heading = entry.id;
        section.setAttribute("aria-labelledby", headingId);
        section.append(heading);
        if (entry.items.length > 0) {
          const list = element("ul", "leftover-items");
          list.setAttribute("aria-label", `Leftovers of ${entry.name}`);
          entry.items.forEach((item, ii) => list.append(leftoverItemView(entry, item, ei, ii)));
          section.append(list);
        }
        if (entry.reported.length > 0) {
          section.append(element("p", "leftover-note", "Kept: these look like your own data and are never offered for removal."));
          const list = element("ul", "leftover-items reported");
          list.setAttribute("aria-label", `Kept data of ${entry.name}`);
          for (const r of entry.reported) {
            const li = element("li", "leftover-item reported");
            li.append(element("span", "leftover-path", r.path), element("div", "leftover-reason", r.reason));
            list.append(li);
          }
          section.append(list);
        }
        const actions = element("div", "leftover-actions");
        if (entry.items.some((i) => i.state !== "moved")) {
          const btn = element("button", "text-btn danger");
          btn.type = "button";
          btn.dataset.key = `remove\n${entry.id}`;
          btn.dataset.group = entry.id;
          btn.addEventListener("click", () => removeLeftovers(entry));
          entry.removeBtn = btn;
          updateRemoveButton(entry);
          actions.append(btn);
        } else {
          entry.removeBtn = null;
        }
        if (entry.result) {
          const note = element("span", entry.result.failed ? "leftover-result failed" : "leftover-result", entry.result.text);
          note.setAttribute("role", "status");
          actions.append(note);
        }
        section.append(actions);
        return section;
      });
      leftoversListEl.replaceChildren(...sections);
    }
  );
}

// Moves the ticked items of one program into a quarantine and says plainly
// what was moved and what was refused, and why.
export async function removeLeftovers(entry) {
  const chosen = entry.items.filter((i) => i.ticked && i.state !== "moved");
  if (chosen.length === 0 || entry.busy) return;
  entry.busy = true;
  entry.result = { text: `Moving ${plural(chosen.length, "item")} into a quarantine…`, failed: false };
  drawLeftovers();
  try {
    const answer = await invoke("leftovers_remove", { id: entry.id, items: chosen.map((i) => ({ path: i.path, kind: i.kind })) });
    const moved = new Set((Array.isArray(answer?.moved) ? answer.moved : []).map((m) => m && m.path));
    const refused = new Map(
      (Array.isArray(answer?.refused) ? answer.refused : []).filter((r) => r && typeof r.path === "string").map((r) => [r.path, textOr(r.reason, "no reason given")])
    );
    let movedCount = 0;
    for (const item of chosen) {
      if (moved.has(item.path)) {
        item.state = "moved";
        item.ticked = false;
        item.note = null;
        movedCount += 1;
      } else {
        item.state = "refused";
        item.note = refused.get(item.path) ?? "the removal did not report this item";
        logLine(`${entry.name}: ${item.path} was not moved: ${item.note}`, true);
      }
    }
    const notMoved = chosen.length - movedCount;
    const text =
      `${plural(movedCount, "item")} moved into the quarantine` +
      (movedCount > 0 && isPresent(answer?.quarantine) ? ` (${answer.quarantine})` : "") +
      (notMoved > 0 ? `; ${notMoved} not moved.` : ".") +
      (movedCount > 0 ? " Quarantine can restore them." : "");
    // Each refused item says why beside it; the line is marked as a failure
    // only when nothing was moved.
    entry.result = { text, failed: movedCount === 0 };
    logLine(`${entry.name}: ${text}`, notMoved > 0);
  } catch (err) {
    entry.result = { text: `Could not remove the leftovers: ${errorText(err)}`, failed: true };
    logLine(`${entry.name}: could not remove the leftovers: ${errorText(err)}`, true);
  } finally {
    entry.busy = false;
    drawLeftovers();
    updateLeftoverBar();
  }
}

// ---- The Quarantine view ----

// The last list, and what Restore said per quarantine ({ text, failed }) and
// per item (its refusal), kept across reloads of the list.
let quarantines = [];
let quarantineLoading = false;
const restoreResults = new Map();
const restoreRefusals = new Map(); // `${quarantine}\n${path}` -> reason
const restoringIds = new Set();

const stampFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

export function formatQuarantineDate(value) {
  const raw = textOr(value, DASH);
  // Only full ISO dates are read; anything else is shown as the host wrote it.
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/.test(raw)) return raw;
  const time = Date.parse(raw);
  return Number.isNaN(time) ? raw : stampFormat.format(new Date(time));
}

const restorable = (item) => item.state !== "restored";

export async function loadQuarantines() {
  quarantineLoading = true;
  quarantineStatusEl.textContent = "Loading the quarantine…";
  quarantineStatusEl.classList.remove("failed");
  try {
    const answer = await invoke("quarantine_list", {});
    if (!answer || typeof answer !== "object" || !Array.isArray(answer.quarantines)) throw new Error("the answer has no list of quarantines");
    quarantines = answer.quarantines
      .filter((q) => q && typeof q === "object" && isPresent(q.id))
      .map((q) => ({
        id: q.id,
        program: textOr(q.program, "(unknown program)"),
        date: q.date,
        state: textOr(q.state, ""),
        items: (Array.isArray(q.items) ? q.items : [])
          .filter((i) => i && typeof i.path === "string")
          .map((i) => ({ path: i.path, kind: String(i.kind ?? ""), sizeKb: isNumber(i.sizeKb) ? i.sizeKb : null, state: textOr(i.state, "") })),
      }));
    quarantineStatusEl.textContent = quarantines.length === 0 ? "Nothing is in quarantine." : `${plural(quarantines.length, "removal")} in quarantine.`;
  } catch (err) {
    quarantineStatusEl.textContent = `Could not list the quarantine: ${errorText(err)}`;
    quarantineStatusEl.classList.add("failed");
    logLine(`Could not list the quarantine: ${errorText(err)}`, true);
  } finally {
    quarantineLoading = false;
  }
  drawQuarantines();
}

function quarantineButton(text, label, key, q, onClick) {
  const btn = element("button", "text-btn tiny", text);
  btn.type = "button";
  btn.dataset.key = key;
  btn.dataset.group = `q\n${q.id}`;
  btn.setAttribute("aria-label", label);
  btn.addEventListener("click", onClick);
  return btn;
}

function drawQuarantines() {
  redrawKeepingFocus(
    quarantineListEl,
    () => {
      const sections = quarantines.map((q, qi) => {
        const section = element("section", "leftover-program");
        const headingId = `quarantine-${qi}-name`;
        const when = formatQuarantineDate(q.date);
        const heading = element("h3", "leftover-name", `${q.program} · ${when}`);
        heading.id = headingId;
        heading.tabIndex = -1;
        heading.dataset.heading = `q\n${q.id}`;
        section.setAttribute("aria-labelledby", headingId);
        if (q.state) heading.append(" ", tag(q.state, "state"));
        section.append(heading);
        const busyHere = restoringIds.has(q.id);
        const list = element("ul", "leftover-items");
        list.setAttribute("aria-label", `Items of ${q.program}, ${when}`);
        for (const item of q.items) {
          const li = element("li", `leftover-item${restorable(item) ? "" : " done"}`);
          const line = element("div", "leftover-choice");
          line.append(element("span", "leftover-path", item.path));
          line.title = item.path;
          const meta = element("span", "leftover-meta");
          meta.append(tag(KIND_TEXT[item.kind] ?? item.kind, "kind"), tag(item.sizeKb === null ? "size unknown" : formatSize(item.sizeKb), "size"));
          if (item.state) meta.append(tag(item.state, restorable(item) ? "state" : "done"));
          if (restorable(item)) {
            const btn = quarantineButton("Restore", `Restore ${item.path}`, `restore\n${q.id}\n${item.path}`, q, () => restoreQuarantine(q, item));
            if (busyHere) btn.setAttribute("aria-disabled", "true");
            meta.append(btn);
          }
          li.append(line, meta);
          const refusal = restoreRefusals.get(`${q.id}\n${item.path}`);
          if (refusal && restorable(item)) li.append(element("div", "leftover-refusal", `Not restored: ${refusal}`));
          list.append(li);
        }
        section.append(list);
        const actions = element("div", "leftover-actions");
        if (q.items.some(restorable)) {
          const all = quarantineButton("Restore all", `Restore all removed from ${q.program}, ${when}`, `restore-all\n${q.id}`, q, () => restoreQuarantine(q, null));
          all.classList.remove("tiny");
          all.classList.add("primary");
          if (busyHere) all.setAttribute("aria-disabled", "true");
          actions.append(all);
        }
        const result = restoreResults.get(q.id);
        if (result) {
          const note = element("span", result.failed ? "leftover-result failed" : "leftover-result", result.text);
          note.setAttribute("role", "status");
          actions.append(note);
        }
        section.append(actions);
        return section;
      });
      quarantineListEl.replaceChildren(...sections);
    }
  );
}

// Restores one item of a quarantine, or (item null) all of it, then lists
// the quarantine again so every state shown is the host's.
export async function restoreQuarantine(q, item) {
  if (restoringIds.has(q.id)) return;
  restoringIds.add(q.id);
  drawQuarantines();
  const args = { quarantine: q.id };
  if (item) args.items = [{ path: item.path }];
  const what = item ? item.path : `everything removed from ${q.program}`;
  try {
    const answer = await invoke("quarantine_restore", args);
    const restored = Array.isArray(answer?.restored) ? answer.restored.filter((r) => r && typeof r.path === "string") : [];
    const refused = Array.isArray(answer?.refused) ? answer.refused.filter((r) => r && typeof r.path === "string") : [];
    for (const r of restored) restoreRefusals.delete(`${q.id}\n${r.path}`);
    for (const r of refused) {
      const reason = textOr(r.reason, "no reason given");
      restoreRefusals.set(`${q.id}\n${r.path}`, reason);
      logLine(`${q.program}: ${r.path} was not restored: ${reason}`, true);
    }
    const text = `${plural(restored.length, "item")} restored` + (refused.length > 0 ? `; ${refused.length} refused.` : ".");
    restoreResults.set(q.id, { text, failed: restored.length === 0 });
    logLine(`${q.program}: ${text}`, refused.length > 0);
  } catch (err) {
    restoreResults.set(q.id, { text: `Could not restore ${what}: ${errorText(err)}`, failed: true });
    logLine(`${q.program}: could not restore ${what}: ${errorText(err)}`, true);
  } finally {
    restoringIds.delete(q.id);
  }
  await loadQuarantines();
}

export function openQuarantine() {
  if (leftoversDialog.open) leftoversDialog.close("quarantine");
  if (!quarantineDialog.open) quarantineDialog.showModal();
  if (!quarantineLoading) loadQuarantines();
}

function attachLeftoverControls() {
  leftoversOpenBtn.addEventListener("click", () => {
    if (!leftoversDialog.open) leftoversDialog.showModal();
  });
  $("quarantine-open-btn").addEventListener("click", () => openQuarantine());
  $("leftovers-quarantine-btn").addEventListener("click", () => openQuarantine());
  $("quarantine-refresh-btn").addEventListener("click", () => {
    if (!quarantineLoading) loadQuarantines();
  });
}

// ---- Start ----------------------------------------------------------------

async function start() {
  const platform = navigator.platform || "";
  if (platform.includes("Mac")) document.body.classList.add("platform-darwin");
  else if (platform.includes("Win")) document.body.classList.add("platform-win32");

  const bridge = window.sillworkBridge;
  if (bridge && typeof bridge.bindWindowControls === "function") bridge.bindWindowControls(document);

  setZoom(storedZoom(), false);
  attachBrowserKeys();
  attachControls();
  attachLeftoverControls();
  syncMaximizeButton();

  await listen("uninstall-progress", onUninstallProgress);
  await listen("uninstall-finished", onUninstallFinished);
  await listen("program-size", onProgramSize);
  await listen("program-size-finished", onProgramSizeFinished);
  await listen("tray:action", onTrayAction);
  await listen("app:quit-asked", onQuitAsked);
  await listen("app:quit-pending", onQuitPending);
  await listen("updater:status", onUpdaterStatus);

  await refreshElevation();
  await loadPrograms();
}

start();
