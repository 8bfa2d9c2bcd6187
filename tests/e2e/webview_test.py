#!/usr/bin/env python3
"""webview_test.py TIDEWICK_EXE FAKE_RUNTIME_DLL TIDEWICK_CMD DEMO_PREFIX WORK_DIR — the real
tidewick.exe drawing its window with the in-process system web view, under Wine, on a copy of the
demo prefix. The runtime it loads is the test one (tests/win/fake_webview2), installed where the
platform's installer puts a runtime and registered in HKLM as it registers one; it plays a fixed
script and records what the host does (see fake_runtime.cpp). Run under an Xvfb of its own.

Covers: the start page, /main.js and an unknown path answered from the embedded page with the
right status, type and bytes; a navigation and a new window to a local file refused; a page call from a foreign document ignored; the browser's own context menu and keys off; list_programs answered
to the page with the programs as tidewick-cmd lists them; the web view fitted to the client area
after a resize; a close that hides the window while Tidewick keeps running."""
import json
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "win"))
import winetest  # noqa: E402

EXE, FAKE, CMD = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
DEMO, WORK = Path(sys.argv[4]), Path(sys.argv[5])
PAGE = Path(__file__).resolve().parent.parent.parent / "page"
VERSION = "120.0.2210.91"
RUNTIME_FOLDER = f"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\{VERSION}"
CLIENT_STATE = ("HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\"
                "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")
check = winetest.Checks("  ")


def install_runtime(prefix):
    """The test runtime in the machine-wide runtime folder, and its registration (the per-machine
    value is read in the 32-bit view, hence WOW6432Node)."""
    x64 = (prefix / "drive_c" / "Program Files (x86)" / "Microsoft" / "EdgeWebView" / "Application"
           / VERSION / "EBWebView" / "x64")
    x64.mkdir(parents=True)
    (x64 / "EmbeddedBrowserWebView.dll").write_bytes(FAKE.read_bytes())
    added = winetest.run("reg", "add", CLIENT_STATE, "/v", "EBWebView", "/t", "REG_SZ", "/d",
                         RUNTIME_FOLDER, "/f", prefix=prefix)
    if added.status != 0:
        raise SystemExit(f"reg add failed (exit {added.status}): {added.err}")


def read_record(path):
    """The record's complete lines (a last line still being written is left for later)."""
    if not path.exists():
        return []
    text = path.read_bytes().decode("utf-8", "replace")
    return [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]


def events(record, name):
    return [line for line in record if line.get("event") == name]


def answers(record):
    """The JSON the host posted to the page, parsed (None for text that is not JSON)."""
    posted = []
    for line in events(record, "post-web-message"):
        try:
            posted.append(json.loads(line["json"]))
        except ValueError:
            posted.append(None)
    return posted


def main():
    WORK.mkdir(parents=True, exist_ok=True)
    prefix = winetest.fresh_copy(DEMO, WORK / "prefix")
    record_path = WORK / "record.jsonl"
    for old in WORK.glob("record.jsonl*"):
        old.unlink()
    process = None
    try:
        install_runtime(prefix)
        listed = winetest.run(CMD, "list_programs", '{"showSystem": false}', prefix=prefix)
        expected_programs = winetest.json_lines(listed.out)[-1]["ok"]

        print("tidewick.exe with the in-process web view")
        process = subprocess.Popen(
            ["bash", str(winetest.WINE_RUN), str(EXE)],
            env=dict(winetest.prefix_env(prefix), TIDEWICK_VIEW="webview",
                     TIDEWICK_FAKE_WEBVIEW_RECORD=winetest.winpath(record_path)),
            stdout=open(WORK / "stdout.txt", "wb"), stderr=open(WORK / "stderr.txt", "wb"))
        deadline = time.monotonic() + 120
        record = []
        while time.monotonic() < deadline:
            record = read_record(record_path)
            if record and record[-1].get("done"):
                break
            if process.poll() is not None:
                break
            time.sleep(0.5)
        if not check(record and record[-1].get("done"),
                     "the test runtime played its script to the end within 120 s"):
            print((WORK / "stderr.txt").read_bytes().decode("utf-8", "replace")[-3000:])
            print("\n".join(json.dumps(line) for line in record[-20:]))
            return check.finish()
        check("incomplete" not in record[-1], f"the script was not cut short: {record[-1]}")
        check(process.poll() is None, "Tidewick still runs after its window was closed")

        created = events(record, "create-environment")
        check(len(created) == 1 and created[0]["runtimeKind"] == 0
              and created[0]["userDataFolder"], f"one environment, installed runtime: {created}")
        controllers = events(record, "create-controller")
        check(len(controllers) == 1 and controllers[0]["parentIsWindow"],
              f"one controller in a window: {controllers}")
        scripts = events(record, "document-script")
        check(len(scripts) == 1 and scripts[0]["usesChromeWebview"] and scripts[0]["length"] > 0,
              f"the shell interface is added at document creation: {scripts}")
        filters = events(record, "resource-filter")
        check(any(f["uri"] == "https://tidewick.localhost/*" and f["context"] == 0
                  for f in filters), f"the origin's requests are filtered: {filters}")
        settings = {line["name"]: line["value"] for line in events(record, "setting")}
        check(settings.get("IsStatusBarEnabled") is False
              and settings.get("AreDevToolsEnabled") is False, f"settings: {settings}")
        check(settings.get("AreDefaultContextMenusEnabled") is False
              and settings.get("AreBrowserAcceleratorKeysEnabled") is False,
              f"no browser menu on a right click, no browser keys (reload, history): {settings}")
        navigations = events(record, "navigate")
        check(len(navigations) == 1
              and navigations[0]["uri"] == "https://tidewick.localhost/index.html",
              f"navigates to the start page: {navigations}")

        starts = events(record, "navigation-starting")
        check([(n["uri"], n["cancelled"]) for n in starts]
              == [("https://tidewick.localhost/index.html", False),
                  ("file:///C:/Windows/win.ini", True)],
              f"the start page is let through, a local file is not: {starts}")
        popups = events(record, "new-window-requested")
        check(len(popups) == 1 and popups[0]["handled"],
              f"no second window for the page: {popups}")

        index = (PAGE / "index.html").read_bytes()
        wanted = {
            "https://tidewick.localhost/index.html": ("text/html", index),
            "https://tidewick.localhost/main.js": ("text/javascript",
                                                   (PAGE / "main.js").read_bytes()),
            "https://tidewick.localhost/nothing-here": ("text/html", index),
        }
        resources = events(record, "resource")
        check(len(resources) == 3, f"three requests made: {resources}")
        for line in resources:
            content_type, body = wanted.get(line["uri"], (None, None))
            served = (WORK / line["bodyFile"]).read_bytes() if line.get("bodyFile") else None
            check(line.get("answered") and line.get("status") == 200
                  and line.get("contentType", "").startswith(content_type) and served == body,
                  f"{line['uri']} answered from the embedded page: "
                  f"{ {k: v for k, v in line.items() if k != 'headers'} }")
            check("\r\nContent-Security-Policy: default-src 'none'; script-src 'self'; "
                  "style-src 'self'; connect-src 'none'; object-src 'none'; base-uri 'none'; "
                  "form-action 'none'; frame-ancestors 'none'" in line.get("headers", ""),
                  f"{line['uri']} carries the content security policy: {line.get('headers')!r}")

        posted = answers(record)
        first = [m for m in posted if isinstance(m, dict) and m.get("callback") == 1]
        check(len(first) == 1 and first[0].get("type") == "invoke-result"
              and first[0].get("ok") is True
              and json.dumps(first[0].get("value")) == json.dumps(expected_programs),
              f"callback 1 answered with the programs as tidewick-cmd lists them: "
              f"{json.dumps(first)[:400]}")
        check(not [m for m in posted if isinstance(m, dict) and m.get("callback") == 7],
              "nothing answered to the foreign document's call")

        resized = events(record, "resized")
        after = events(record, "bounds-after-resize")
        first_bounds = events(record, "put-bounds")[:1]
        check(len(resized) == 1 and len(after) == 1 and after[0]["rect"] == resized[0]["client"]
              and first_bounds and first_bounds[0]["rect"] != resized[0]["client"],
              f"the web view fills the new client area after a resize: {first_bounds} "
              f"{resized} {after}")
        shown = events(record, "before-resize")
        closed = events(record, "after-close")
        check(len(shown) == 1 and shown[0]["visible"], f"the window was shown: {shown}")
        check(len(closed) == 1 and closed[0]["windowExists"] and not closed[0]["visible"],
              f"a close hides the window: {closed}")
        check(not events(record, "wrong-thread"), "every call came from the UI thread")
    finally:
        winetest.stop_wineserver(prefix)
        if process is not None:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
