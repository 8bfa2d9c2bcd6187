#!/usr/bin/env python3
"""Runs the HttpsUpdate test of win_tests.exe against a local HTTPS server: a throw-away
certificate authority and server certificate (openssl), a second pair nobody trusts, a
throw-away minisign key pair, a signed payload published as the release script lays a release
out (the endpoint <base>/releases/latest/download/latest.json redirects to the newest release's
own <base>/releases/download/v0.1.8/latest.json, whose package is beside it), a second manifest
whose package has been swapped, a third that offers a genuine older release as 9.9.9, and a
fourth whose release is signed with another key; and a server that accepts and never answers,
for the cancellation of a request in flight.

usage: update_https_test.py WIN_TESTS_EXE WINE_DIR
"""
import base64
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

WINE_RUN = Path(__file__).resolve().parent / "wine-run.sh"


def sh(*args, **kw):
    subprocess.run([str(a) for a in args], check=True, capture_output=True, **kw)


def make_authority(t, name):
    sh("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
       "-keyout", t / f"{name}-ca.key", "-out", t / f"{name}-ca.pem", "-subj", f"/CN=Test CA {name}",
       "-addext", "basicConstraints=critical,CA:TRUE",
       "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    sh("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", t / f"{name}.key",
       "-out", t / f"{name}.csr", "-subj", "/CN=localhost")
    (t / "ext.cnf").write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                               "extendedKeyUsage=serverAuth\n")
    sh("openssl", "x509", "-req", "-in", t / f"{name}.csr", "-CA", t / f"{name}-ca.pem",
       "-CAkey", t / f"{name}-ca.key", "-CAcreateserial", "-days", "2",
       "-out", t / f"{name}.pem", "-extfile", t / "ext.cnf")
    sh("openssl", "x509", "-in", t / f"{name}-ca.pem", "-outform", "DER",
       "-out", t / f"{name}-ca.der")


def serve(t, name, files, handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(t / f"{name}.pem", t / f"{name}.key")
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"https://localhost:{server.server_address[1]}"


def main():
    exe, wine_dir = sys.argv[1], Path(sys.argv[2]).resolve() / "https"
    with tempfile.TemporaryDirectory() as tmp:
        t = Path(tmp)
        make_authority(t, "trusted")
        make_authority(t, "untrusted")

        sh("minisign", "-G", "-W", "-p", t / "k.pub", "-s", t / "k.key")
        sh("minisign", "-G", "-W", "-p", t / "other.pub", "-s", t / "other.key")
        payload = b"MZ pretend installer 0.1.8"
        (t / "setup.exe").write_bytes(payload)
        def sign(path, version, key="k.key"):
            sh("minisign", "-S", "-s", t / key, "-m", path, "-t",
               f"timestamp:1767225600 file:setup.exe version:{version}")
            return base64.b64encode(Path(f"{path}.minisig").read_bytes()).decode()

        signature = sign(t / "setup.exe", "0.1.8")
        older = b"MZ pretend installer 0.1.6"
        (t / "older").mkdir()
        (t / "older" / "setup.exe").write_bytes(older)
        older_signature = sign(t / "older" / "setup.exe", "0.1.6")
        (t / "other").mkdir()
        (t / "other" / "setup.exe").write_bytes(payload)
        other_key_signature = sign(t / "other" / "setup.exe", "0.1.8", "other.key")

        files = {}

        def manifest(url, version="0.1.8", sig=None):
            return json.dumps({"version": version, "notes": "", "pub_date": "2026-01-01T00:00:00Z",
                               "platforms": {"windows-x86_64": {
                                   "url": url, "signature": sig or signature}}}).encode()

        redirects = {}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path in redirects:
                    self.send_response(302)
                    self.send_header("Location", redirects[self.path])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = files.get(self.path)
                if body is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        server, base = serve(t, "trusted", files, Handler)
        other, other_base = serve(t, "untrusted", files, Handler)
        # The newest release, where the release script's layout puts it.
        redirects["/releases/latest/download/latest.json"] = "/releases/download/v0.1.8/latest.json"
        files["/releases/download/v0.1.8/latest.json"] = manifest(
            base + "/releases/download/v0.1.8/setup.exe")
        files["/releases/download/v0.1.8/setup.exe"] = payload
        files["/tampered/latest.json"] = manifest(base + "/tampered/setup.exe")
        files["/tampered/setup.exe"] = payload.replace(b"0.1.8", b"6.6.6")
        # A genuine older release, offered as a newer one.
        files["/rollback/latest.json"] = manifest(base + "/rollback/setup.exe", "9.9.9",
                                                  older_signature)
        files["/rollback/setup.exe"] = older
        # The same release signed with a key the program does not hold.
        files["/otherkey/latest.json"] = manifest(base + "/otherkey/setup.exe",
                                                  sig=other_key_signature)
        files["/otherkey/setup.exe"] = payload

        # A server that accepts connections and never says a word, not even its side of TLS.
        hung = socket.socket()
        hung.bind(("127.0.0.1", 0))
        hung.listen(8)
        held = []
        threading.Thread(target=lambda: [held.append(hung.accept()) for _ in iter(int, 1)],
                         daemon=True).start()

        env = dict(os.environ, TIDEWICK_BUILD_DIR=str(wine_dir), TIDEWICK_WINE_WAIT="1",
                   TIDEWICK_TEST_HTTPS_BASE=base,
                   TIDEWICK_TEST_HUNG_URL=f"https://127.0.0.1:{hung.getsockname()[1]}/latest.json",
                   TIDEWICK_TEST_CA_DER=base64.b64encode((t / "trusted-ca.der").read_bytes()).decode(),
                   TIDEWICK_TEST_UNTRUSTED_BASE=other_base,
                   TIDEWICK_TEST_PUBLIC_KEY=base64.b64encode((t / "k.pub").read_bytes()).decode(),
                   TIDEWICK_TEST_PAYLOAD=payload.decode())
        p = subprocess.run(["bash", str(WINE_RUN), exe, "--gtest_filter=HttpsUpdate*"],
                           env=env, timeout=300, capture_output=True, text=True)
        server.shutdown()
        other.shutdown()
        print(p.stdout)
        print(p.stderr, file=sys.stderr)
        if "[  SKIPPED ]" in p.stdout:
            return 1
        return p.returncode


if __name__ == "__main__":
    sys.exit(main())
