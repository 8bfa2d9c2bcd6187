#!/usr/bin/env python3
"""view_gtk_test.py TIDEWICK_VIEW PAGE_DIR OUT_DIR — tidewick-view against a small host that
speaks the channel protocol, under its own Xvfb: the handshake (the secret never crossing), the
page from the app origin, the injected script interface, invoke round trips, an event, a state
query, a refused close, and a screenshot (OUT_DIR/view.png)."""
import base64
import hashlib
import hmac
import json
import os
import random
import re
import secrets
import select
import signal
import socket
import subprocess
import sys
import time

VIEW, PAGE, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
TIMEOUT = 60
TYPES = {".html": "text/html", ".css": "text/css", ".js": "text/javascript"}

PROGRAMS = [
    {"id": "HKLM\\Software\\Demo\\Uninstall\\Alpha", "displayName": "Alpha Editor", "publisher": "Alpha Ltd",
     "displayVersion": "2.1", "installDate": "20240105", "installLocation": "C:\\Alpha",
     "uninstallString": "C:\\Alpha\\unins000.exe", "estimatedSizeKb": 20480, "protected": False,
     "category": "Application"},
    {"id": "HKLM\\Software\\Demo\\Uninstall\\Beta", "displayName": "Beta Runtime", "publisher": "Beta Inc",
     "displayVersion": "1.0", "installDate": None, "installLocation": "C:\\Beta",
     "uninstallString": "C:\\Beta\\uninstall.exe", "estimatedSizeKb": None, "protected": False,
     "category": "Runtime"},
]


def proof(key, role, view_nonce, host_nonce, host_port, view_port):
    text = "\n".join(["tidewick-view-channel", role, view_nonce, host_nonce, str(host_port), str(view_port)])
    return hmac.new(key, text.encode(), hashlib.sha256).hexdigest()


def fail(message):
    raise SystemExit("view_gtk_test: FAIL: " + message)


class Host:
    def __init__(self, conn):
        self.conn, self.buffer, self.log = conn, b"", []

    def send(self, message):
        self.conn.sendall(json.dumps(message).encode() + b"\n")

    def next(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.time()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.conn], [], [], left)
            if ready:
                data = self.conn.recv(65536)
                if not data:
                    fail("the view closed the channel")
                self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        message = json.loads(line)
        self.log.append(message)
        return message

    def serve(self, message):
        """Answers what every test step needs answered; returns the message for the step."""
        kind = message["type"]
        if kind == "asset-request":
            path = message["path"].rstrip("/") or "/index.html"
            file = os.path.join(PAGE, path.lstrip("/"))
            if os.path.isfile(file):
                body = open(file, "rb").read()
                self.send({"type": "asset", "id": message["id"], "status": 200,
                           "contentType": TYPES.get(os.path.splitext(file)[1], "application/octet-stream"),
                           "body": base64.b64encode(body).decode()})
            else:
                self.send({"type": "asset", "id": message["id"], "status": 404, "error": "no " + path})
        elif kind == "invoke":
            answers = {"check_elevated": True, "list_programs": PROGRAMS, "probe_missing_sizes": None,
                       "event:listen": None}
            if message["command"] in answers:
                self.send({"type": "invoke-result", "window": message["window"], "callback": message["callback"],
                           "ok": True, "value": answers[message["command"]]})
            else:
                self.send({"type": "invoke-result", "window": message["window"], "callback": message["callback"],
                           "ok": False, "error": message["command"] + " not allowed on window main"})
        return message

    def wait_for(self, predicate, what, seconds=TIMEOUT):
        deadline = time.time() + seconds
        while True:
            message = self.next(deadline)
            if message is None:
                fail("timed out waiting for " + what)
            self.serve(message)
            if predicate(message):
                return message


def start_xvfb():
    """An Xvfb on a free display of its own, ready for clients."""
    for _ in range(20):
        number = random.randint(100, 900)
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                                stderr=subprocess.DEVNULL)
        for _ in range(100):
            if xvfb.poll() is not None:
                break
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                time.sleep(0.2)
                return xvfb, f":{number}"
            time.sleep(0.1)
        if xvfb.poll() is None:
            xvfb.kill()
        xvfb.wait()
    fail("no Xvfb could be started")


def main():
    os.makedirs(OUT, exist_ok=True)
    xvfb, display = start_xvfb()
    view = None
    try:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        secret = secrets.token_hex(32)
        env = dict(os.environ, DISPLAY=display, TIDEWICK_VIEW_PORT=str(listener.getsockname()[1]),
                   TIDEWICK_VIEW_SECRET=secret, WEBKIT_DISABLE_COMPOSITING_MODE="1", GDK_BACKEND="x11")
        view = subprocess.Popen([VIEW], env=env)
        listener.settimeout(1)
        deadline = time.time() + TIMEOUT
        while True:
            try:
                conn, _ = listener.accept()
                break
            except socket.timeout:
                if view.poll() is not None:
                    fail("the view ended with status %d before connecting" % view.returncode)
                if time.time() > deadline:
                    fail("the view did not connect (display %s)" % display)
        listener.close()
        host = Host(conn)
        # The handshake (shell/handshake.h): the view's hello carries a nonce and nothing of the
        # secret; the host answers with its own nonce and proof; the view's proof follows.
        hello = host.next(time.time() + TIMEOUT)
        if set(hello) != {"type", "protocol", "nonce"} or hello["type"] != "hello" or hello["protocol"] != 2 \
                or not re.fullmatch("[0-9a-f]{64}", hello["nonce"]):
            fail("unexpected first message %r" % hello)
        host_port, view_port = conn.getsockname()[1], conn.getpeername()[1]
        host_nonce = secrets.token_hex(32)
        key = bytes.fromhex(secret)
        host.send({"type": "challenge", "protocol": 2, "nonce": host_nonce,
                   "proof": proof(key, "host", hello["nonce"], host_nonce, host_port, view_port)})
        answer = host.next(time.time() + TIMEOUT)
        if answer != {"type": "proof", "proof": proof(key, "view", hello["nonce"], host_nonce, host_port, view_port)}:
            fail("the view's proof is wrong: %r" % answer)
        if secret in json.dumps(host.log):
            fail("the secret crossed the channel")
        if secret in open(f"/proc/{view.pid}/cmdline").read():
            fail("the secret is on the command line")

        host.send({"type": "create-window", "window": "main", "page": "index.html", "title": "Tidewick",
                   "width": 1153, "height": 794, "minSize": {"width": 1153, "height": 794},
                   "visible": False, "decorations": True})
        started = host.wait_for(lambda m: m["type"] == "page-load" and m["phase"] == "started", "page-load started")
        finished = host.wait_for(lambda m: m["type"] == "page-load" and m["phase"] == "finished", "page-load finished")
        if finished["url"] != "tidewick://app/index.html":
            fail("page loaded from %r" % finished["url"])
        served = [m["path"] for m in host.log if m["type"] == "asset-request"]
        for path in ["/index.html", "/styles.css", "/main.js", "/vendor/sillwork-bridge.js",
                     "/vendor/shared-styles/index.css", "/vendor/shared-styles/window.css"]:
            if path not in served:
                fail("asset %s never requested (requested: %s)" % (path, served))

        # main.js calls through window.__SHELL__ at once: check_elevated and list_programs; after
        # the list arrives it asks for the missing sizes with the items from our answer.
        probe = host.wait_for(lambda m: m["type"] == "invoke" and m["command"] == "probe_missing_sizes",
                              "probe_missing_sizes")
        ids = [item["id"] for item in probe["args"]["items"]]
        if ids != [PROGRAMS[1]["id"]]:
            fail("probe for %r, expected the program without a size" % ids)
        commands = [m["command"] for m in host.log if m["type"] == "invoke"]
        for command in ["check_elevated", "list_programs", "event:listen"]:
            if command not in commands:
                fail(command + " never called: " + repr(commands))

        # An event reaches the page's listener: the size appears in the table. The page draws on
        # animation frames, which a hidden window does not get, so the window is shown first.
        host.send({"type": "window", "window": "main", "op": "show"})
        host.send({"type": "emit", "window": None, "event": "program-size",
                   "payload": {"id": PROGRAMS[1]["id"], "estimatedSizeKb": 3072}})
        # Script evaluation, and what the page did with our answers, read back through invoke.
        host.send({"type": "eval", "window": "main", "script":
                   "setTimeout(() => window.__SHELL__.core.invoke('report', {rows: document.querySelectorAll('#program-rows tr').length,"
                   " text: document.getElementById('program-rows').textContent,"
                   " badge: document.getElementById('elevation-badge').textContent}), 500)"})
        report = host.wait_for(lambda m: m["type"] == "invoke" and m["command"] == "report", "report")["args"]
        if report["rows"] != 2 or "Alpha Editor" not in report["text"] or "3.0 MB" not in report["text"]:
            fail("page state %r" % report)

        host.send({"type": "query", "id": 1, "window": "main", "what": "visible"})
        visible = host.wait_for(lambda m: m["type"] == "query-result", "query-result")
        if visible != {"type": "query-result", "id": 1, "ok": True, "value": True}:
            fail("visible query answered %r" % visible)
        host.send({"type": "query", "id": 2, "window": "main", "what": "size"})
        size = host.wait_for(lambda m: m["type"] == "query-result", "query-result")["value"]
        if size["width"] < 1153 or size["height"] < 794:
            fail("window smaller than its minimum: %r" % size)

        # The Close button is a request that reaches the host, and the window stays.
        host.send({"type": "eval", "window": "main", "script": "document.querySelector('[data-window-action=close]').click()"})
        close = host.wait_for(lambda m: m["type"] == "invoke" and m["command"] == "window:close", "window:close")
        host.send({"type": "window", "window": "main", "op": "close"})
        host.wait_for(lambda m: m["type"] == "window-event" and m["event"] == "close-requested", "close-requested")
        # A link to the web is handed to the host, not followed.
        host.send({"type": "eval", "window": "main", "script":
                   "const a=document.createElement('a');a.href='https://example.org/x';document.body.append(a);a.click()"})
        link = host.wait_for(lambda m: m["type"] == "open-link", "open-link")
        if link["url"] != "https://example.org/x":
            fail("open-link %r" % link)

        time.sleep(1.5)  # let the page paint
        xwd = os.path.join(OUT, "view.xwd")
        subprocess.run(["xwd", "-root", "-silent", "-display", display, "-out", xwd], check=True)
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "xwd_to_png.py"), xwd,
                        os.path.join(OUT, "view.png")], check=True)
        os.remove(xwd)

        host.send({"type": "quit"})
        if view.wait(timeout=15) != 0:
            fail("the view ended with status %d" % view.returncode)
        print("view_gtk_test: ok; screenshot", os.path.join(OUT, "view.png"))
    finally:
        if view and view.poll() is None:
            view.kill()
            view.wait()
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait()


if __name__ == "__main__":
    main()
