#!/usr/bin/env python3
"""Tidewick's installer and release script, for real: a throw-away minisign key pair, the
release script (makensis + minisign + latest.json), then under Wine a silent and a passive
installation, the Uninstall entry that Tidewick itself protects, and the silent uninstaller.

usage: installer_test.py BIN_DIR WINE_DIR   (run under with-xvfb.sh: the passive mode has a window)
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
WINE_RUN = HERE / "wine-run.sh"
RELEASE = HERE.parent.parent / "tools" / "release" / "release.sh"
KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tidewick"


def main():
    bin_dir, wine_dir = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve() / "installer"
    env = dict(os.environ, TIDEWICK_BUILD_DIR=str(wine_dir))
    failures = []

    def check(label, condition, detail=""):
        if not condition:
            failures.append(f"{label}: {detail}")

    def wine(*args, wait=True):
        # wait: also outwait every process of the prefix (an uninstaller's re-launched copy)
        p = subprocess.run(["bash", str(WINE_RUN), *args], capture_output=True, timeout=300,
                           env=dict(env, TIDEWICK_WINE_WAIT="1" if wait else "0"))
        return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")

    def entry():
        rc, out = wine("reg", "query", KEY, "/v", "DisplayName", "/reg:64")
        return out if rc == 0 else None

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        subprocess.run(["minisign", "-G", "-W", "-p", tmp / "k.pub", "-s", tmp / "k.key"],
                       check=True, capture_output=True)
        base = "https://updates.example.test/releases/latest/download"
        subprocess.run(["bash", RELEASE, "--no-build", "--version", "0.1.8", "--base-url", base,
                        "--secret-key", tmp / "k.key", "--out", tmp / "out", "--notes", "fixes"],
                       check=True, capture_output=True,
                       env=dict(os.environ, TIDEWICK_RELEASE_BIN=str(bin_dir)))
        installer = tmp / "out" / "tidewick-0.1.8-setup.exe"
        manifest = json.loads((tmp / "out" / "latest.json").read_text())
        package = manifest.get("platforms", {}).get("windows-x86_64", {})
        check("manifest version", manifest.get("version") == "0.1.8", manifest)
        check("manifest url", package.get("url") == base + "/tidewick-0.1.8-setup.exe", package)
        sig = base64.b64decode(package.get("signature", ""))
        check("manifest signature is the .minisig file",
              sig == (tmp / "out" / "tidewick-0.1.8-setup.exe.minisig").read_bytes())
        verified = subprocess.run(["minisign", "-V", "-p", tmp / "k.pub", "-m", installer],
                                  capture_output=True)
        check("minisign verifies the installer", verified.returncode == 0, verified.stderr)
        public = subprocess.run(["bash", RELEASE, "--public-key", tmp / "k.pub"],
                                capture_output=True, text=True).stdout.strip()
        check("public key form", len(public) == 152, public)

        # Silent install, per machine, 64-bit view.
        rc, _ = wine(str(installer), "/S")
        check("silent install exit status", rc == 0, rc)
        shown = entry()
        check("Uninstall entry", shown is not None and "Tidewick" in shown, shown)
        prefix = wine_dir / "wine" / "plain"
        folder = prefix / "drive_c" / "Program Files" / "Tidewick"
        check("files installed", (folder / "tidewick.exe").is_file()
              and (folder / "uninstall.exe").is_file(), list(folder.glob("*")))

        # Tidewick lists itself as protected.
        rc, out = wine(str(folder / "tidewick-cmd.exe"), "list_programs", '{"showSystem": true}')
        programs = json.loads(out.splitlines()[-1]).get("ok", []) if rc == 0 else []
        mine = [p for p in programs if p.get("displayName") == "Tidewick"]
        check("listed and protected", len(mine) == 1 and mine[0].get("protected") is True, mine)

        # An update replaces a running program only once it has ended: a stand-in that runs for
        # a few seconds takes tidewick.exe's place, and the passive installer waits for it.
        stand_in = prefix / "drive_c" / "windows" / "system32" / "ping.exe"
        shutil.copy(stand_in, folder / "tidewick.exe")
        running = subprocess.Popen(["bash", str(WINE_RUN), str(folder / "tidewick.exe"), "-n", "6",
                                    "127.0.0.1"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        time.sleep(2)
        rc, _ = wine(str(installer), "/P", wait=False)
        ended_before = running.poll() is not None
        running.wait(timeout=60)
        check("the installer waited for the running program", rc == 0 and ended_before,
              f"status {rc}, stand-in ended first: {ended_before}")
        check("the program was replaced", (folder / "tidewick.exe").read_bytes() ==
              (bin_dir / "tidewick.exe").read_bytes())

        rc, _ = wine(str(folder / "uninstall.exe"), "/S")
        check("silent uninstall removes the entry", entry() is None)
        check("silent uninstall removes the files", not folder.exists(),
              list(folder.glob("*")) if folder.exists() else "")

        # Passive: no questions, the progress page closes by itself.
        rc, _ = wine(str(installer), "/P")
        check("passive install exit status", rc == 0, rc)
        check("passive install writes the entry", entry() is not None)
        wine(str(folder / "uninstall.exe"), "/S")
        check("removed again", entry() is None)

    for f in failures:
        print("FAIL", f)
    print("installer:", "ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
