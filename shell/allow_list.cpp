#include "shell/allow_list.h"

#include <algorithm>
#include <array>

namespace tw::shell {

namespace {

// Exactly what the page and its scripts call, and nothing more: a call the page has no use for
// is one a script planted in the page could misuse.
constexpr std::string_view kMainOperations[] = {
    // The program's commands: the list, the elevation badge, the size probe, the uninstall batch
    // (page/main.js), and the settings and application state (page/vendor/sillwork-bridge.js).
    "list_programs",
    "check_elevated",
    "probe_missing_sizes",
    "uninstall_selected",
    // Asking the running batch: skip the running uninstaller, stop after it, show its window.
    // The batch checks that the request names the program that runs; no handle crosses.
    "uninstall_skip_current",
    "uninstall_stop_after_current",
    "uninstall_show_window",
    // Leftovers: moving the last scan's proposals into the quarantine (only those the scan
    // proposed for that program are taken), and the quarantine's list and restore.
    "leftovers_remove",
    "quarantine_list",
    "quarantine_restore",
    // What the removed programs left behind (the Leftovers panel): found, never removed, here.
    "leftovers_scan",
    "settings_get",
    "settings_set",
    "app_get_state",
    // "Export list…": the host asks where in its own save dialog and writes the file; the page
    // names only the ids of the rows it shows.
    "export_programs",
    // The answer to the question Quit asks while an uninstall runs (page/main.js).
    "quit_after_work",
    // Listening to the program's events (shell-interface.js). Emitting is the program's alone:
    // a page that could emit could fake uninstall progress or a tray choice.
    "event:listen",
    "event:unlisten",
    // The page's window object (shell-interface.js): the frame's buttons and the state they and
    // the page read. Showing, hiding, destroying and every other setter stay with native code.
    "window:minimize",
    "window:maximize",
    "window:unmaximize",
    "window:toggle_maximize",
    "window:close",
    "window:is_maximized",
    "window:is_minimized",
    "window:is_visible",
    "window:is_focused",
    "window:is_decorated",
    "window:title",
    "window:inner_size",
    "window:outer_position",
    "window:scale_factor",
};

constexpr std::array<PagePermissions, 1> kPermissions{{{"main", kMainOperations}}};

}  // namespace

std::span<const PagePermissions> builtin_permissions() {
    return kPermissions;
}

bool page_may_call(std::span<const PagePermissions> permissions, std::string_view window,
                   std::string_view operation) {
    if (operation.empty()) return false;
    for (const PagePermissions& page : permissions) {
        if (page.window != window) continue;
        if (std::ranges::find(page.operations, operation) != page.operations.end()) return true;
    }
    return false;
}

std::string refusal_message(std::string_view window, std::string_view operation) {
    return std::string(operation) + " not allowed on window " + std::string(window);
}

}  // namespace tw::shell
