"""What the Python tests of the Windows build share: running a Windows program under Wine,
reading its JSON lines, paths and users of a prefix, and counting failed checks.

Every Windows program runs through wine-run.sh, and a prefix's server is stopped through
tools/wine-env.sh, so the Wine settings are written in that one shell file and nowhere here.
A test imports this module from its own folder: `python3 tests/win/X.py ARGS` puts
tests/win first on sys.path.
"""
import json
import os
import queue
import shutil
import subprocess
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
WINE_RUN = HERE / "wine-run.sh"
WINE_ENV = REPO / "tools" / "wine-env.sh"


class Result:
    """How a program ended: exit status (as wine-run.sh passes it on), stdout and stderr."""

    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err


def _env(prefix):
    """The environment for wine-run.sh: the caller's, with the prefix to run in if one is given
    (otherwise wine-run.sh picks TIDEWICK_WINEPREFIX or its plain test prefix)."""
    return dict(os.environ, TIDEWICK_WINEPREFIX=str(prefix)) if prefix else None


def run(exe, *args, prefix=None, timeout=120, errors="replace"):
    """Runs a Windows program (a Linux path of an .exe, or a program of the prefix such as reg
    or cmd) to its end and captures its output. errors="strict" makes output that is not UTF-8
    raise instead of showing as U+FFFD."""
    p = subprocess.run(["bash", str(WINE_RUN), str(exe), *map(str, args)], env=_env(prefix),
                       capture_output=True, timeout=timeout)
    return Result(p.returncode, p.stdout.decode("utf-8", errors),
                  p.stderr.decode("utf-8", "replace"))


def start(exe, *args, prefix=None):
    """Starts a Windows program whose stdout is read line by line as it comes (text, UTF-8)."""
    return subprocess.Popen(["bash", str(WINE_RUN), str(exe), *map(str, args)], env=_env(prefix),
                            stdout=subprocess.PIPE, text=True, encoding="utf-8")


class Expired(Exception):
    """A bounded wait ended without what it waited for; the text names it."""


def lines_within(proc, seconds, what):
    """The lines of a started program's output as they come, until it closes its output. When
    that has not happened within `seconds`, the program is killed and Expired names `what` (the
    prefix's server, and whatever else runs in it, is the caller's to stop)."""
    lines = queue.Queue()

    def pump():
        for line in proc.stdout:
            lines.put(line)
        lines.put(None)

    threading.Thread(target=pump, daemon=True).start()
    deadline = time.monotonic() + seconds
    while True:
        try:
            line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            proc.kill()
            raise Expired(f"{what} did not end within {seconds} s") from None
        if line is None:
            return
        yield line


def wait_within(proc, seconds, what):
    """The exit status of a started program; kills it and raises Expired naming `what` when it
    has not ended within `seconds`."""
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise Expired(f"{what} did not end within {seconds} s") from None


def output_lines(text):
    """The lines of a program's output. Wine may turn "\\n" into "\\r\\n": a line end is a line
    end, every other character counts."""
    lines = [line[:-1] if line.endswith("\r") else line for line in text.split("\n")]
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def json_lines(text):
    """The JSON values of a program's output, one per non-blank line."""
    return [json.loads(line) for line in output_lines(text) if line.strip()]


def stop_wineserver(prefix):
    """Ends the wineserver of a prefix and every process in it, if one runs."""
    subprocess.run(["bash", "-c", '. "$1" && stop_wineserver "$2"', "bash", str(WINE_ENV),
                    str(prefix)], check=True)


def prefix_env(prefix):
    """The environment for running wine-run.sh in `prefix` (wine-run.sh sets the rest)."""
    return _env(prefix)


def fresh_copy(source, dest):
    """Makes `dest` a new copy of the prefix `source`, ending whatever ran in an old one. The
    source's own wineserver is ended first: it writes the registry files when it goes, and a copy
    taken meanwhile would catch them half made."""
    stop_wineserver(source)
    dest = Path(dest)
    if dest.exists():
        stop_wineserver(dest)
        shutil.rmtree(dest)
    dest.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["cp", "-a", str(source), str(dest)], check=True)
    return dest


def reg_import(reg_file, prefix):
    """Imports a .reg file into the prefix's registry; raises when reg fails."""
    imported = run("reg", "import", winpath(reg_file), prefix=prefix)
    if imported.status != 0:
        raise SystemExit(f"reg import failed (exit {imported.status}): {imported.err}")


def wine_user(prefix):
    """The name of the one Wine user of a prefix (its folder below drive_c/users)."""
    users = [p.name for p in (Path(prefix) / "drive_c" / "users").iterdir()
             if p.is_dir() and p.name != "Public"]
    if len(users) != 1:
        raise SystemExit(f"cannot tell the Wine user of {prefix}: {users}")
    return users[0]


def winpath(path):
    """The Windows path of a Linux file: Wine maps / to drive Z:."""
    return "Z:" + str(path).replace("/", "\\")


UNINSTALL_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
HUNG_ID = f"HKCU\\{UNINSTALL_KEY}\\TwHungUninstaller"


def add_hung_program(prefix, unins):
    """Registers "Tw Hung Uninstaller", a per-user program whose uninstaller (the test uninstaller
    `unins`) relaunches itself from %TEMP% and then sleeps for a minute. Returns the Linux path
    of its log (lines "original start pid=N", "copy start pid=N", ... "copy exit N")."""
    prefix = Path(prefix)
    folder = prefix / "drive_c" / "TidewickHung"
    folder.mkdir(parents=True)
    shutil.copy(unins, folder / "unins000.exe")
    (folder / "unins000.ini").write_text(
        "relaunch=1\ndelay_ms=60000\nlog=C:\\TidewickHung\\log.txt\n")
    reg = prefix / "hung.reg"
    reg.write_text("\r\n".join([
        "Windows Registry Editor Version 5.00", "",
        f"[HKEY_CURRENT_USER\\{UNINSTALL_KEY}\\TwHungUninstaller]",
        '"DisplayName"="Tw Hung Uninstaller"',
        '"UninstallString"="\\"C:\\\\TidewickHung\\\\unins000.exe\\""', ""]))
    reg_import(reg, prefix)
    return folder / "log.txt"


class Checks:
    """Counts failed checks, prints each as it happens, and gives the exit status at the end."""

    def __init__(self, indent=""):
        self.failures = []
        self.indent = indent

    def __call__(self, condition, what):
        """Records a failure when condition is false; returns condition."""
        if not condition:
            self.fail(what)
        return condition

    def fail(self, what):
        self.failures.append(what)
        print(f"{self.indent}FAIL {what}", flush=True)

    def finish(self):
        """Prints the summary; 0 when every check passed, 1 otherwise."""
        if self.failures:
            print(f"{len(self.failures)} check(s) failed")
            return 1
        print("all checks passed")
        return 0
