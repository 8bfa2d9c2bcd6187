#!/usr/bin/env python3
"""The test view: what tidewick.exe starts as its view host in the end-to-end test. It does what
a view must (connect to the port in TIDEWICK_VIEW_PORT, say hello with TIDEWICK_VIEW_SECRET) and
then relays every line both ways between the channel and the test, which listens on the Unix
socket named by TIDEWICK_E2E_RELAY. The test plays the page and the window; nothing above the
channel is a double."""
import json
import os
import selectors
import socket
import sys


def main():
    channel = socket.create_connection(("127.0.0.1", int(os.environ["TIDEWICK_VIEW_PORT"])))
    hello = {"type": "hello", "secret": os.environ["TIDEWICK_VIEW_SECRET"], "protocol": 1}
    channel.sendall((json.dumps(hello) + "\n").encode())
    test = socket.socket(socket.AF_UNIX)
    test.connect(os.environ["TIDEWICK_E2E_RELAY"])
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
