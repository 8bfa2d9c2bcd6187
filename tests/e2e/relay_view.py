#!/usr/bin/env python3
"""The test view: what tidewick.exe starts as its view host in the end-to-end test. It does what
a view must (connect to the port in TIDEWICK_VIEW_PORT, check the host's proof of the secret in
TIDEWICK_VIEW_SECRET and prove itself, see shell/handshake.h) and then relays every line both ways
between the channel and the test, which listens on the Unix socket named by TIDEWICK_E2E_RELAY.
The test plays the page and the window; nothing above the channel is a double."""
import hashlib
import hmac
import json
import os
import secrets
import selectors
import socket
import sys


def proof(secret, role, view_nonce, host_nonce, host_port, view_port):
    text = "\n".join(["tidewick-view-channel", role, view_nonce, host_nonce, str(host_port), str(view_port)])
    return hmac.new(secret, text.encode(), hashlib.sha256).hexdigest()


def main():
    secret = bytes.fromhex(os.environ["TIDEWICK_VIEW_SECRET"])
    channel = socket.create_connection(("127.0.0.1", int(os.environ["TIDEWICK_VIEW_PORT"])))
    view_port, host_port = channel.getsockname()[1], channel.getpeername()[1]
    nonce = secrets.token_hex(32)
    channel.sendall((json.dumps({"type": "hello", "protocol": 2, "nonce": nonce}) + "\n").encode())
    channel.settimeout(10)
    pending = b""
    while b"\n" not in pending:
        data = channel.recv(1024)
        if not data or len(pending) > 512:
            return "relay_view: no challenge from the host"
        pending += data
    channel.settimeout(None)
    line, pending = pending.split(b"\n", 1)
    challenge = json.loads(line)
    expected = proof(secret, "host", nonce, challenge.get("nonce", ""), host_port, view_port)
    if not hmac.compare_digest(str(challenge.get("proof", "")), expected):
        return "relay_view: the host could not prove that it knows the secret"
    mine = proof(secret, "view", nonce, challenge["nonce"], host_port, view_port)
    channel.sendall((json.dumps({"type": "proof", "proof": mine}) + "\n").encode())

    test = socket.socket(socket.AF_UNIX)
    test.connect(os.environ["TIDEWICK_E2E_RELAY"])
    if pending:
        test.sendall(pending)
    pairs = {channel: test, test: channel}
    selector = selectors.DefaultSelector()
    for end in pairs:
        selector.register(end, selectors.EVENT_READ)
    while True:
        for key, _ in selector.select():
            data = key.fileobj.recv(1 << 16)
            if not data:
                return 0
            pairs[key.fileobj].sendall(data)


if __name__ == "__main__":
    sys.exit(main())
