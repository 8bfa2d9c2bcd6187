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

const rowsEl = $("program-rows");
const searchEl = $("search");
const showSystemEl = $("show-system");
const selectAllEl = $("select-all");
const selectedCountEl = $("selected-count");
const selectedSizeEl = $("selected-size");
const countLabelEl = $("count-label");
const emptyStateEl = $("empty-state");
const loadingStateEl = $("loading-state");
const uninstallBtn = $("uninstall-btn");
const confirmDialog = $("confirm-dialog");
const confirmList = $("confirm-list");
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

const DASH = "—";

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

export function logLine(message) {
  const stamp = new Date().toLocaleTimeString();
  logEl.append(document.createTextNode(`[${stamp}] ${message}\n`));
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

function haystack(p) {
  return [
    lower(p.displayName),
    lower(p.category),
    lower(p.publisher),
    lower(p.displayVersion),
    formatInstallDate(p.installDate).toLowerCase(),
    lower(p.installDate),
  ].join(" ");
}

export function visiblePrograms() {
  const query = searchEl.value.trim().toLowerCase();
  const kept = query ? programs.filter((p) => haystack(p).includes(query)) : programs;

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

export function selectedPrograms() {
  return programs.filter((p) => selected.has(p.id) && !p.protected);
}

// ---- Drawing --------------------------------------------------------------

function updateSortHeaders() {
  for (const btn of sortButtons) {
    const active = btn.dataset.sort === sortKey;
    btn.setAttribute("aria-pressed", active ? "true" : "false");
    btn.querySelector(".sort-ind").textContent = active ? (sortDir === "asc" ? "▲" : "▼") : "";
  }
}

// `visible` may be passed by a caller that has just computed it.
export function updateSelectionUi(visible = visiblePrograms()) {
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
}

function rowMarkup(p) {
  const isSelected = selected.has(p.id);
  const status = statusById.get(p.id);
  const classes = [isSelected ? "selected" : "", p.protected ? "protected" : ""].filter(Boolean).join(" ");
  const text = (v) => (isPresent(v) ? escapeHtml(v) : DASH);
  const protectedNote = p.protected ? ' <span class="muted" title="Protected">(protected)</span>' : "";
  const pill = status
    ? `<span class="status-pill ${escapeAttr(status.status)}">${escapeHtml(status.status)}</span>`
    : `<span class="status-pill">${DASH}</span>`;
  return (
    `<tr${classes ? ` class="${classes}"` : ""}>` +
    `<td class="col-check"><input type="checkbox" data-id="${escapeAttr(p.id)}"` +
    `${isSelected ? " checked" : ""}${p.protected || busy ? " disabled" : ""}></td>` +
    `<td class="name-cell">${escapeHtml(p.displayName)}${protectedNote}</td>` +
    `<td class="muted">${text(p.category)}</td>` +
    `<td class="muted">${text(p.publisher)}</td>` +
    `<td class="muted">${text(p.displayVersion)}</td>` +
    `<td class="muted">${formatSize(p.estimatedSizeKb)}</td>` +
    `<td class="muted col-date">${escapeHtml(formatInstallDate(p.installDate))}</td>` +
    `<td>${pill}</td>` +
    `</tr>`
  );
}

export function render() {
  const total = sumSizeKb(programs);
  const n = programs.length;
  countLabelEl.textContent =
    `${n} program${n === 1 ? "" : "s"} · ` + (total.known === 0 ? "size unknown" : formatSize(total.totalKb));

  const visible = visiblePrograms();
  loadingStateEl.classList.add("hidden");
  emptyStateEl.classList.toggle("hidden", visible.length > 0);

  // All rows are parsed into one detached fragment and swapped in at once.
  const template = document.createElement("template");
  template.innerHTML = visible.map(rowMarkup).join("");
  rowsEl.replaceChildren(template.content);

  updateSortHeaders();
  updateSelectionUi(visible);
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
    logLine(`Size probe failed to start: ${errorText(err)}`);
  });
}

export async function loadPrograms() {
  loadingStateEl.classList.remove("hidden");
  emptyStateEl.classList.add("hidden");
  let list;
  try {
    list = await invoke("list_programs", { showSystem: showSystemEl.checked });
    if (!Array.isArray(list)) throw new Error("the program list is not a list");
  } catch (err) {
    loadingStateEl.classList.add("hidden");
    logLine(`Failed to list programs: ${errorText(err)}`);
    return;
  }
  programs = list;
  const ids = new Set(programs.map((p) => p.id));
  for (const id of selected) {
    if (!ids.has(id)) selected.delete(id);
  }
  render();
  logLine(`Loaded ${programs.length} programs.`);
  startBackgroundSizeProbe();
}

// ---- Uninstall flow -------------------------------------------------------

function askConfirmation(targets) {
  confirmList.innerHTML = targets.map((p) => `<li>${escapeHtml(p.displayName)}</li>`).join("");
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
  const targets = selectedPrograms();
  if (targets.length === 0 || busy) return;
  if (confirmDialog.open) return;

  const answer = await askConfirmation(targets);
  if (answer !== "ok") return;

  busy = true;
  render();
  for (const p of targets) statusById.set(p.id, { status: "queued" });
  render();
  logLine(`Starting uninstall of ${targets.length} program(s)…`);

  try {
    await invoke("uninstall_selected", { ids: targets.map((p) => p.id) });
  } catch (err) {
    logLine(`Uninstall batch error: ${errorText(err)}`);
  } finally {
    busy = false;
  }
  // Draw the idle state first, so the row boxes come back even if the reload
  // below fails and leaves the old list on screen.
  render();
  await loadPrograms();
}

// ---- Native events --------------------------------------------------------

function onUninstallProgress({ payload }) {
  const { id, displayName, status, message, exitCode } = payload;
  statusById.set(id, { status, message });
  let line = `${displayName}: ${status}`;
  if (typeof message === "string" && message !== "") line += ` — ${message}`;
  if (isPresent(exitCode)) line += ` (exit ${exitCode})`;
  logLine(line);
  if (status === "uninstalled") selected.delete(id);
  render();
}

function onUninstallFinished() {
  logLine("Batch finished.");
}

function onProgramSize({ payload }) {
  const program = programs.find((p) => p.id === payload.id);
  if (!program) return;
  program.estimatedSizeKb = payload.estimatedSizeKb;
  render();
}

function onProgramSizeFinished() {
  const { missing } = sumSizeKb(programs);
  logLine(missing > 0 ? `Folder size probe finished (${missing} still unknown).` : "Folder size probe finished.");
  render();
}

function onTrayAction({ payload }) {
  if (payload === "refresh") loadPrograms();
}

// ---- Controls -------------------------------------------------------------

function selectVisible(on) {
  for (const p of visiblePrograms()) {
    if (p.protected) continue;
    if (on) selected.add(p.id);
    else selected.delete(p.id);
  }
  render();
}

function attachControls() {
  rowsEl.addEventListener("change", (ev) => {
    const box = ev.target;
    if (!(box instanceof HTMLInputElement) || !box.hasAttribute("data-id")) return;
    const id = box.getAttribute("data-id");
    if (box.checked) selected.add(id);
    else selected.delete(id);
    render();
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
  showSystemEl.addEventListener("change", () => loadPrograms());
  $("refresh-btn").addEventListener("click", () => loadPrograms());
  $("clear-btn").addEventListener("click", () => {
    selected.clear();
    render();
  });
  $("select-visible-btn").addEventListener("click", () => selectVisible(true));
  selectAllEl.addEventListener("change", () => selectVisible(selectAllEl.checked));

  uninstallBtn.addEventListener("click", () => startUninstall());
  $("clear-log-btn").addEventListener("click", () => {
    logEl.textContent = "";
  });
}

// ---- Start ----------------------------------------------------------------

async function start() {
  const platform = navigator.platform || "";
  if (platform.includes("Mac")) document.body.classList.add("platform-darwin");
  else if (platform.includes("Win")) document.body.classList.add("platform-win32");

  const bridge = window.sillworkBridge;
  if (bridge && typeof bridge.bindWindowControls === "function") bridge.bindWindowControls(document);

  attachControls();

  await listen("uninstall-progress", onUninstallProgress);
  await listen("uninstall-finished", onUninstallFinished);
  await listen("program-size", onProgramSize);
  await listen("program-size-finished", onProgramSizeFinished);
  await listen("tray:action", onTrayAction);

  await refreshElevation();
  await loadPrograms();
}

start();
