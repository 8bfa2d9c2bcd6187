#!/usr/bin/env python3
"""Tidewick's installer and release script, for real: a throw-away minisign key pair, the
release script (makensis + minisign + latest.json), then under Wine: folders the installer must
refuse, a silent install into a folder others could write to until the installer secured it
(its access list read back through the system), exactly the files the program needs, the
Uninstall entry that Tidewick itself protects, the logon task turned on through tidewick-cmd,
a passive update that waits for the running program and goes where the entry says, the
updater's start of the installer with its ready signal, an update stopped by a file another
program holds and an old program that does not end within a minute (the old files put back,
the installed program started again, the reason in the install folder's install.log), and the
silent uninstaller removing the files, the entry, the task, the downloaded updates (only from
Tidewick's own folders) and the web view's data without following a link out of it.

usage: installer_test.py BIN_DIR WINE_DIR SECURITY_TOOL INSTALLER_PROBE
       (run under with-xvfb.sh: the passive mode has a window)

Wine keeps no access lists of its own: it shows a folder's Unix permission bits as one (the
owner, the user, gets full control; "other" bits become an entry for Everyone). So a folder
made writable for everyone on the Unix side is one that lets Everyone write, as the system
reports it, and the installer's own change shows up the same way.
"""
import base64
import json
import os
import re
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
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
INSTALLED = {"tidewick.exe", "tidewick-cmd.exe", "uninstall.exe"}

# Access rights as SDDL writes them, and the ones that change a folder or what it holds.
RIGHTS = {"FA": 0x1F01FF, "FR": 0x120089, "FW": 0x120116, "FX": 0x1200A0, "GA": 0x10000000,
          "GR": 0x80000000, "GW": 0x40000000, "GX": 0x20000000, "SD": 0x10000, "RC": 0x20000,
          "WD": 0x40000, "WO": 0x80000, "CC": 0x1, "DC": 0x2, "LC": 0x4, "SW": 0x8, "RP": 0x10,
          "WP": 0x20, "DT": 0x40, "LO": 0x80, "CR": 0x100}
WRITE = 0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000 | 0x10000000 | 0x40000000
TRUSTED = {"SY", "BA", "S-1-5-18", "S-1-5-32-544",
           "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"}


def rights(text):
    if text.lower().startswith("0x"):
        return int(text, 16)
    return sum(RIGHTS[text[i:i + 2]] for i in range(0, len(text), 2))


class Stop(Exception):
    """A step failed that every later step depends on: the test ends there, saying why."""


def main():
    failures = []
    try:
        run(failures)
    except Stop as stop:
        failures.append(f"stopped: {stop}")
    for f in failures:
        print("FAIL", f)
    print("installer:", "ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


def run(failures):
    bin_dir, wine_dir = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve() / "installer"
    security_tool = Path(sys.argv[3]).resolve()
    probe = Path(sys.argv[4]).resolve()
    # Wine turns the installer's Start menu shortcut into a Linux desktop entry under the XDG
    # folders: they point into the test's own folder, so nothing reaches the user's menu.
    xdg = wine_dir / "xdg"
    env = dict(os.environ, TIDEWICK_BUILD_DIR=str(wine_dir), XDG_DATA_HOME=str(xdg / "data"),
               XDG_CONFIG_HOME=str(xdg / "config"))
    # A fresh prefix: the folders, entry and task below must not be left from an earlier run.
    subprocess.run(["bash", str(HERE / "stop-wineservers.sh"), str(wine_dir / "wine")])
    shutil.rmtree(wine_dir / "wine", ignore_errors=True)
    shutil.rmtree(xdg, ignore_errors=True)

    def check(label, condition, detail=""):
        if not condition:
            failures.append(f"{label}: {detail}")

    last_err = [""]

    def wine(*args, wait=True):
        # wait: also outwait every process of the prefix (an uninstaller's re-launched copy)
        p = subprocess.run(["bash", str(WINE_RUN), *args], capture_output=True, timeout=300,
                           env=dict(env, TIDEWICK_WINE_WAIT="1" if wait else "0"))
        # Kept for the failure messages: Wine's own complaints arrive there.
        last_err[0] = p.stderr.decode("utf-8", "replace")
        return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")

    def wait_for(what, path, seconds):
        """Waits up to `seconds` for `path` to exist; a failure names what it waited for."""
        until = time.monotonic() + seconds
        while not path.exists():
            if time.monotonic() > until:
                check(f"waiting for {what}", False, f"{path} did not appear in {seconds} s")
                return False
            time.sleep(0.2)
        return True

    def entry(value="DisplayName"):
        rc, out = wine("reg", "query", KEY, "/v", value, "/reg:64")
        return out if rc == 0 else None

    def writers(windows_path):
        """The accounts other than administrators, SYSTEM, the installer service and the
        installing user that the folder's access list lets change it."""
        rc, out = wine(str(security_tool), "show", windows_path, wait=False)
        if rc != 0:
            return [f"unreadable ({rc})"]
        found = []
        for kind, _flags, mask, sid in re.findall(r"\((\w+);(\w*);(\w+);[^;]*;[^;]*;([^)]+)\)",
                                                  out.split("D:", 1)[-1]):
            if kind == "A" and rights(mask) & WRITE and sid not in trusted:
                found.append(sid)
        return found

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        subprocess.run(["minisign", "-G", "-W", "-p", tmp / "k.pub", "-s", tmp / "k.key"],
                       check=True, capture_output=True)
        base = "https://updates.example.test/tidewick"
        # The test's executables are built without a release key (updates off); the release
        # script's key checks have a test of their own.
        subprocess.run(["bash", RELEASE, "--no-build", "--updates-off", "--version", "0.1.8",
                        "--base-url", base, "--public-key", tmp / "k.pub",
                        "--secret-key", tmp / "k.key", "--out", tmp / "out", "--notes", "fixes"],
                       check=True, capture_output=True,
                       env=dict(os.environ, TIDEWICK_RELEASE_BIN=str(bin_dir)))
        installer = tmp / "out" / "tidewick-0.1.8-setup.exe"
        manifest = json.loads((tmp / "out" / "latest.json").read_text())
        package = manifest.get("platforms", {}).get("windows-x86_64", {})
        check("manifest version", manifest.get("version") == "0.1.8", manifest)
        check("manifest url",
              package.get("url") == base + "/releases/download/v0.1.8/tidewick-0.1.8-setup.exe",
              package)
        sig = base64.b64decode(package.get("signature", ""))
        check("manifest signature is the .minisig file",
              sig == (tmp / "out" / "tidewick-0.1.8-setup.exe.minisig").read_bytes())
        verified = subprocess.run(["minisign", "-V", "-p", tmp / "k.pub", "-m", installer],
                                  capture_output=True)
        check("minisign verifies the installer", verified.returncode == 0, verified.stderr)
        comment = sig.decode("utf-8", "replace").splitlines()[2:3]
        check("the signed comment names the file and the version",
              comment and re.fullmatch(r"trusted comment: timestamp:\d+ "
                                       r"file:tidewick-0\.1\.8-setup\.exe version:0\.1\.8",
                                       comment[0]), comment)

        rc, user = wine(str(security_tool), "user", wait=False)
        trusted = TRUSTED | {user.strip()}
        prefix = wine_dir / "wine" / "plain"
        drive = prefix / "drive_c"
        tasks = drive / "windows" / "system32" / "tasks"
        local = next(p for p in (drive / "users").glob("*/AppData/Local")
                     if p.parent.parent.name != "Public")
        shortcut = drive / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs"
        shortcut = shortcut / "Tidewick.lnk"

        # Refused: a folder below one that everyone may change, and a folder that already
        # holds a file someone else could have put there. Nothing is installed or left.
        shared = drive / "Shared"
        shared.mkdir()
        shared.chmod(0o777)
        rc, _ = wine(str(installer), "/S", r"/D=C:\Shared\Tidewick")
        check("refused below an open folder", rc != 0 and entry() is None
              and not (shared / "Tidewick").exists(), f"status {rc}")
        planted = drive / "Planted"
        planted.mkdir()
        planted.chmod(0o777)
        (planted / "version.dll").write_bytes(b"not ours")
        rc, _ = wine(str(installer), "/S", r"/D=C:\Planted")
        check("refused a folder holding others' files", rc != 0 and entry() is None
              and sorted(p.name for p in planted.iterdir()) == ["version.dll"], f"status {rc}")

        # Silent install, per machine, into an empty folder everyone could write to until the
        # installer secured it.
        (drive / "Apps").mkdir()
        folder = drive / "Apps" / "Tidewick"
        folder.mkdir()
        folder.chmod(0o777)
        check("the folder starts open to everyone", writers(r"C:\Apps\Tidewick") != [],
              "the test's own check sees no writer")
        rc, out = wine(str(installer), "/S", r"/D=C:\Apps\Tidewick")
        check("silent install exit status", rc == 0, rc)
        if rc != 0 or not (folder / "tidewick-cmd.exe").is_file():
            # The silent installer shows its reason nowhere: ask the check it runs directly.
            err = last_err[0][-1500:]
            why_rc, why = wine(str(bin_dir / "tidewick-cmd.exe"), "secure_install_folder",
                               json.dumps({"path": r"C:\Apps\Tidewick"}), wait=False)
            raise Stop(f"the silent install failed (status {rc}, output {out[-600:]!r}, "
                       f"Wine said {err!r}); the folder check run alone: status {why_rc}, "
                       f"{why.strip()[-600:]!r}; the folder holds "
                       f"{sorted(p.name for p in folder.iterdir())}")
        shown = entry()
        check("Uninstall entry", shown is not None and "Tidewick" in shown, shown)
        location = entry("InstallLocation") or ""
        check("entry names the folder", location.rstrip().endswith(r"C:\Apps\Tidewick"), location)
        files = {p.name for p in folder.iterdir()} if folder.is_dir() else set()
        check("exactly the program's files installed, and the installation's log",
              files == INSTALLED | {"install.log"}, sorted(files))
        check("only administrators can change the folder", writers(r"C:\Apps\Tidewick") == [],
              writers(r"C:\Apps\Tidewick"))
        check("Start menu shortcut", shortcut.is_file())

        # Tidewick lists itself as protected.
        rc, out = wine(str(folder / "tidewick-cmd.exe"), "list_programs", '{"showSystem": true}')
        answer = out.splitlines()[-1] if out.strip() else ""
        programs = json.loads(answer).get("ok", []) if rc == 0 and answer else []
        mine = [p for p in programs if p.get("displayName") == "Tidewick"]
        check("listed and protected", len(mine) == 1 and mine[0].get("protected") is True,
              f"{mine}; status {rc}, answer {answer[:300]!r}, stderr {last_err[0][-600:]!r}")

        # Start with Windows, turned on as the tray's Start Minimised would: the logon task.
        rc, _ = wine(str(folder / "tidewick-cmd.exe"), "settings_set",
                     '{"partial": {"startMinimised": true}}')
        check("logon task registered", rc == 0 and (tasks / "Tidewick").is_file(), f"status {rc}")

        # An update replaces a running program only once it has ended: a stand-in that runs for
        # a few seconds takes tidewick.exe's place, and the passive installer, given no folder,
        # waits for it and installs where the Uninstall entry says the program is.
        stand_in = drive / "windows" / "system32" / "ping.exe"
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
        check("the program was replaced where it was", (folder / "tidewick.exe").read_bytes() ==
              (bin_dir / "tidewick.exe").read_bytes())
        check("nothing installed in the default folder",
              not (drive / "Program Files" / "Tidewick").exists())

        # The updater's start: the installer gets an unnamed event's handle, sets it once it
        # has taken over and goes on with the update (here nothing runs, so it replaces the
        # files at once). A program that ends without setting it is an error naming its status.
        windows_installer = "Z:" + str(installer).replace("/", "\\")
        rc, out = wine(str(probe), "ready", windows_installer, "/S")
        check("the installer says it has taken over", rc == 0 and out.strip() == "ready",
              f"status {rc}: {out}")
        log = (folder / "install.log").read_text("utf-8", "replace") \
            if (folder / "install.log").is_file() else ""
        check("the update's log", "installer started to update" in log
              and log.rstrip().endswith("installed"), log)
        rc, out = wine(str(probe), "ready", "Z:" + str(probe).replace("/", "\\"), "hold")
        check("a program that ends first is an error", rc == 1 and out.strip() ==
              "the installer ended (exit code 125) before it had taken over", f"status {rc}: {out}")

        # An update that cannot replace a file (another program holds tidewick-cmd.exe open
        # without sharing) changes nothing, starts the installed program again (a stand-in that
        # notes each start) and leaves the reason in install.log.
        shutil.copy(probe, folder / "tidewick.exe")
        cmd_before = (folder / "tidewick-cmd.exe").read_bytes()
        signals = drive / "hold"
        signals.mkdir()
        holder = subprocess.Popen(["bash", str(WINE_RUN), str(probe), "hold",
                                   r"C:\Apps\Tidewick\tidewick-cmd.exe", r"C:\hold"],
                                  env=dict(env, TIDEWICK_WINE_WAIT="0"),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if wait_for("the file to be held", signals / "held", 60):
                rc, _ = wine(str(installer), "/S", "/R", wait=False)
                check("the blocked update fails", rc == 2, f"status {rc}")
                wait_for("the installed program to start again", folder / "tidewick.exe.started",
                         60)
        finally:
            (signals / "release").write_text("")
            holder.wait(timeout=120)
        log = (folder / "install.log").read_text("utf-8", "replace") \
            if (folder / "install.log").is_file() else ""
        check("the log says why", "failed: C:\\Apps\\Tidewick\\tidewick-cmd.exe cannot be "
              "replaced: another program has it open" in log
              and "starting the installed Tidewick again" in log, log)
        check("the old program is back in place",
              (folder / "tidewick.exe").read_bytes() == probe.read_bytes()
              and (folder / "tidewick-cmd.exe").read_bytes() == cmd_before)
        check("nothing is left aside", sorted(p.name for p in folder.glob("*.old")) == [])
        (folder / "tidewick.exe.started").unlink(missing_ok=True)

        # An old program that does not end: after a minute the update gives up, changes
        # nothing, says why and starts the installed program (the stand-in, running as
        # tidewick.exe in its holding role) again.
        (signals / "held").unlink()
        (signals / "release").unlink()
        (drive / "hold" / "spare.txt").write_text("spare")
        running = subprocess.Popen(["bash", str(WINE_RUN), str(folder / "tidewick.exe"), "hold",
                                    r"C:\hold\spare.txt", r"C:\hold"],
                                   env=dict(env, TIDEWICK_WINE_WAIT="0"),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if wait_for("the old program to run", signals / "held", 60):
                rc, _ = wine(str(installer), "/S", "/R", wait=False)
                check("the update gives up on a program that does not end", rc == 2,
                      f"status {rc}")
                wait_for("the installed program to start again", folder / "tidewick.exe.started",
                         60)
        finally:
            (signals / "release").write_text("")
            running.wait(timeout=120)
        log = (folder / "install.log").read_text("utf-8", "replace") \
            if (folder / "install.log").is_file() else ""
        check("the log says the old program did not end",
              "failed: Tidewick is still running after a minute" in log
              and "starting the installed Tidewick again" in log, log)
        check("the old program is still in place",
              (folder / "tidewick.exe").read_bytes() == probe.read_bytes()
              and (folder / "tidewick-cmd.exe").read_bytes() == cmd_before)
        (folder / "tidewick.exe.started").unlink(missing_ok=True)

        # The silent uninstaller: files, entry, logon task, the old Run value and the web view's
        # data of the user who runs it.
        web_view = local / "Tidewick" / "WebView"
        (web_view / "EBWebView" / "Default").mkdir(parents=True)
        (web_view / "EBWebView" / "Default" / "Cookies").write_bytes(b"data")
        wine("reg", "add", RUN_KEY, "/v", "Tidewick", "/d", r"C:\Old\tidewick.exe", "/f")
        # An update downloaded earlier, in Tidewick's own folders.
        downloads = drive / "ProgramData" / "Tidewick" / "updates" / "0123456789abcdef"
        downloads.mkdir(parents=True)
        (downloads / "tidewick-setup.exe").write_bytes(b"MZ an older download")
        rc, _ = wine(str(folder / "uninstall.exe"), "/S")
        check("silent uninstall removes the entry", entry() is None)
        check("silent uninstall removes the files", not folder.exists(),
              list(folder.glob("*")) if folder.exists() else "")
        check("silent uninstall removes the shortcut", not shortcut.exists())
        check("silent uninstall removes the logon task", not (tasks / "Tidewick").exists())
        rc, _ = wine("reg", "query", RUN_KEY, "/v", "Tidewick", wait=False)
        check("silent uninstall removes the old Run value", rc != 0)
        check("silent uninstall removes the web view's data", not (local / "Tidewick").exists(),
              [str(p) for p in (local / "Tidewick").rglob("*")])
        check("silent uninstall removes the downloaded updates",
              not (drive / "ProgramData" / "Tidewick").exists(),
              [str(p) for p in (drive / "ProgramData" / "Tidewick").rglob("*")])

        # Passive: no questions, the progress page closes by itself; the default folder.
        rc, _ = wine(str(installer), "/P")
        check("passive install exit status", rc == 0, rc)
        check("passive install writes the entry", entry() is not None)
        default = drive / "Program Files" / "Tidewick"
        check("passive install in the default folder", (default / "tidewick.exe").is_file())
        # A link in the web view's data: what it points to stays untouched.
        outside = drive / "Outside"
        outside.mkdir()
        (outside / "keep.txt").write_text("keep")
        (web_view / "EBWebView").mkdir(parents=True, exist_ok=True)
        (web_view / "EBWebView" / "Cookies").write_bytes(b"data")
        (web_view / "EBWebView" / "elsewhere").symlink_to(outside, target_is_directory=True)
        # A Tidewick folder in ProgramData that others may change is not Tidewick's own: left.
        planted_updates = drive / "ProgramData" / "Tidewick" / "updates"
        planted_updates.mkdir(parents=True)
        (planted_updates / "keep.txt").write_text("keep")
        (drive / "ProgramData" / "Tidewick").chmod(0o777)
        wine(str(default / "uninstall.exe"), "/S")
        check("removed again", entry() is None and not default.exists())
        check("a ProgramData folder others may change is left alone",
              (planted_updates / "keep.txt").is_file())
        check("the link's target is untouched", (outside / "keep.txt").is_file())
        check("the data beside the link is gone", not (web_view / "EBWebView" / "Cookies").exists())



if __name__ == "__main__":
    sys.exit(main())
