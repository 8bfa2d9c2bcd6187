// tidewick.exe: the desktop program. Its window, tray icon and start-up sequence are built on top
// of the command dispatcher; until they exist this entry refuses to start, the same way a failed
// start-up does, instead of pretending to run.
#include <cstdio>

int main() {
    std::fputs(
        "error while running Tidewick: the main window is not part of this build yet; use "
        "tidewick-cmd.exe to run commands\n",
        stderr);
    return 101;
}
