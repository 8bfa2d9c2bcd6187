"""The X desktop the interaction tests look at: a window manager on the display of with-xvfb.sh
(Wine hands window activation to it) and xdotool to find, activate and click Wine's windows."""
import os
import subprocess
import time


def xdotool(*args, timeout=10):
    p = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                       timeout=timeout)
    return p.stdout.strip() if p.returncode == 0 else None


class Desktop:
    """openbox on $DISPLAY, started and stopped by its pid."""

    def __init__(self):
        if not os.environ.get("DISPLAY"):
            raise SystemExit("no DISPLAY: run under tests/win/with-xvfb.sh")
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                   capture_output=True, text=True)
            if "window id" in probe.stdout:
                return
            time.sleep(0.1)
        self.stop()
        raise SystemExit("openbox did not take over the display within 15 s")

    def stop(self):
        if self.wm.poll() is None:
            self.wm.terminate()
            try:
                self.wm.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.wm.kill()


def find_window(title, timeout):
    """The X window named exactly `title` and the monotonic time it was first seen (polled every
    50 ms), or (None, None) after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = xdotool("search", "--onlyvisible", "--name", f"^{title}$")
        if found:
            return found.split()[0], time.monotonic()
        time.sleep(0.05)
    return None, None


def active_window_name():
    return xdotool("getactivewindow", "getwindowname")


def top_window():
    """The managed window on top of the window manager's stacking order (decimal id, as xdotool
    gives ids), or None."""
    p = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], capture_output=True,
                       text=True)
    ids = p.stdout.split("#", 1)[1].replace(",", " ").split() if "#" in p.stdout else []
    return str(int(ids[-1], 16)) if ids else None


def activate(window):
    return xdotool("windowactivate", "--sync", window) is not None


def click(window, x, y):
    """A left click at (x, y) inside `window`."""
    return xdotool("mousemove", "--window", window, x, y, "click", "1") is not None
