#!/usr/bin/env python3
"""The tapped view: what tidewick.exe starts as its view host in the fit test. It proves itself to
tidewick.exe as a view does (shell/handshake.h), then starts the real tidewick-view (named by
TIDEWICK_TAP_VIEW) on a channel of its own, proves itself to it as the host does, and passes every
line through both ways unchanged. On the way it writes a record, one JSON object per line with the
time it passed (TIDEWICK_TAP_RECORD): the messages' types and the fields that tell the start-up's
steps (page loads, window operations, which call a callback answers, the window's size).

The test looks into the page through the same channel: a line the test writes to the Unix socket
TIDEWICK_TAP_CONTROL goes to the view as if from the host (an "eval"), and a page call of the
command "tap:report" is answered here and recorded, never reaching tidewick.exe. When the answer to
the page's first list_programs has passed, the tap itself asks the page, two frames later, how
many rows it drew ("drawn").
"""
import hashlib
import hmac
import json
import os
import secrets
import selectors
import socket
import subprocess
import sys
import time

DRAWN = ("requestAnimationFrame(() => requestAnimationFrame(() => window.__SHELL__.core.invoke("
         "'tap:report', {what: 'drawn', rows: document.querySelectorAll('tbody tr').length})))")


def proof(secret, role, view_nonce, host_nonce, host_port, view_port):
    text = "\n".join(["tidewick-view-channel", role, view_nonce, host_nonce, str(host_port),
                      str(view_port)])
    return hmac.new(secret, text.encode(), hashlib.sha256).hexdigest()


def read_line(conn, pending, limit=512):
    while b"\n" not in pending:
        data = conn.recv(1024)
        if not data or len(pending) > limit:
            raise SystemExit("tap_view: the handshake broke off")
        pending += data
    line, rest = pending.split(b"\n", 1)
    return json.loads(line), rest


def as_view(secret):
    """Connects to tidewick.exe and proves itself as its view."""
    channel = socket.create_connection(("127.0.0.1", int(os.environ["TIDEWICK_VIEW_PORT"])))
    view_port, host_port = channel.getsockname()[1], channel.getpeername()[1]
    nonce = secrets.token_hex(32)
    channel.sendall((json.dumps({"type": "hello", "protocol": 2, "nonce": nonce}) + "\n").encode())
    channel.settimeout(10)
    challenge, pending = read_line(channel, b"")
    expected = proof(secret, "host", nonce, challenge.get("nonce", ""), host_port, view_port)
    if not hmac.compare_digest(str(challenge.get("proof", "")), expected):
        raise SystemExit("tap_view: the host could not prove that it knows the secret")
    channel.sendall((json.dumps({"type": "proof", "proof": proof(
        secret, "view", nonce, challenge["nonce"], host_port, view_port)}) + "\n").encode())
    channel.settimeout(None)
    return channel, pending


def as_host(program):
    """Starts the real view on a channel of its own and proves itself as its host."""
    secret = secrets.token_bytes(32)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    env = dict(os.environ, TIDEWICK_VIEW_PORT=str(listener.getsockname()[1]),
               TIDEWICK_VIEW_SECRET=secret.hex())
    child = subprocess.Popen([program], env=env)
    listener.settimeout(30)
    view, _ = listener.accept()
    listener.close()
    view.settimeout(10)
    host_port, view_port = view.getsockname()[1], view.getpeername()[1]
    hello, pending = read_line(view, b"")
    nonce = secrets.token_hex(32)
    view.sendall((json.dumps({"type": "challenge", "protocol": 2, "nonce": nonce, "proof": proof(
        secret, "host", hello["nonce"], nonce, host_port, view_port)}) + "\n").encode())
    answer, pending = read_line(view, pending)
    if not hmac.compare_digest(str(answer.get("proof", "")),
                               proof(secret, "view", hello["nonce"], nonce, host_port, view_port)):
        raise SystemExit("tap_view: the view could not prove itself")
    view.settimeout(None)
    return view, pending, child


class Record:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def write(self, direction, message):
        kept = {k: v for k, v in message.items()
                if k in ("type", "window", "phase", "url", "op", "value", "event", "command",
                         "callback", "ok", "width", "height", "minSize", "visible", "args",
                         "what")}
        if direction == "tap":
            kept = dict(message)
        if message.get("type") == "eval":
            kept["script"] = message.get("script", "")[:200]
        if message.get("type") == "emit":
            kept["payload"] = message.get("payload")
        kept.update(t=time.time(), dir=direction)
        self.file.write(json.dumps(kept) + "\n")
        self.file.flush()


def main():
    record = Record(os.environ["TIDEWICK_TAP_RECORD"])
    host, host_pending = as_view(bytes.fromhex(os.environ["TIDEWICK_VIEW_SECRET"]))
    record.write("tap", {"type": "host-connected"})
    view, view_pending, child = as_host(os.environ["TIDEWICK_TAP_VIEW"])
    record.write("tap", {"type": "view-connected"})
    control = socket.socket(socket.AF_UNIX)
    control.connect(os.environ["TIDEWICK_TAP_CONTROL"])

    buffers = {host: host_pending, view: view_pending, control: b""}
    state = {"list_calls": set(), "asked_drawn": False}

    def handle(end, line):
        message = json.loads(line)
        if end is host:
            record.write("host", message)
            view.sendall(line + b"\n")
            if (message.get("type") == "invoke-result" and not state["asked_drawn"]
                    and message.get("callback") in state["list_calls"]):
                state["asked_drawn"] = True
                view.sendall((json.dumps({"type": "eval", "window": "main",
                                          "script": DRAWN}) + "\n").encode())
        elif end is view:
            if message.get("type") == "invoke" and message.get("command") == "tap:report":
                record.write("tap", dict(message.get("args") or {}, type="report"))
                view.sendall((json.dumps({"type": "invoke-result", "window": "main",
                                          "callback": message.get("callback"), "ok": True,
                                          "value": None}) + "\n").encode())
                return
            if message.get("type") == "invoke" and message.get("command") == "list_programs":
                state["list_calls"].add(message.get("callback"))
            record.write("view", message)
            host.sendall(line + b"\n")
        else:
            record.write("test", message)
            view.sendall(line + b"\n")

    def drain(end):
        while b"\n" in buffers[end]:
            line, buffers[end] = buffers[end].split(b"\n", 1)
            if line.strip():
                handle(end, line)

    for end in (host, view):
        drain(end)
    selector = selectors.DefaultSelector()
    for end in buffers:
        selector.register(end, selectors.EVENT_READ)
    while True:
        for key, _ in selector.select():
            end = key.fileobj
            data = end.recv(1 << 16)
            if not data:
                if end is control:
                    selector.unregister(control)
                    continue
                child.terminate()
                return 0
            buffers[end] += data
            drain(end)


if __name__ == "__main__":
    sys.exit(main())
