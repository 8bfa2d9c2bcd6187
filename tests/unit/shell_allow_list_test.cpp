#include <gtest/gtest.h>

#include "shell/allow_list.h"

namespace tw::shell {
namespace {

TEST(AllowList, MainWindowPageMayCallItsOperationsOnly) {
    struct Case {
        const char* window;
        const char* operation;
        bool allowed;
    };
    const Case cases[] = {
        // The program's commands the page and its bridge call.
        {"main", "list_programs", true},
        {"main", "check_elevated", true},
        {"main", "probe_missing_sizes", true},
        {"main", "uninstall_selected", true},
        {"main", "uninstall_skip_current", true},
        {"main", "uninstall_stop_after_current", true},
        {"main", "uninstall_show_window", true},
        {"main", "settings_get", true},
        {"main", "settings_set", true},
        {"main", "app_get_state", true},
        {"main", "quit_after_work", true},
        {"main", "leftovers_scan", true},
        {"main", "leftovers_remove", true},
        {"main", "quarantine_list", true},
        {"main", "quarantine_restore", true},
        {"main", "quarantine_purge", false},
        {"main", "export_programs", true},
        {"main", "delete_everything", false},
        // Tools of tidewick-cmd alone.
        {"main", "secure_install_folder", false},
        {"main", "remove_web_view_data", false},
        // Events: listening only; a page that emitted could fake the program's own events.
        {"main", "event:listen", true},
        {"main", "event:unlisten", true},
        {"main", "event:emit", false},
        {"main", "event:emit_to", false},
        // The frame's buttons and the state the page's window object reads.
        {"main", "window:minimize", true},
        {"main", "window:maximize", true},
        {"main", "window:unmaximize", true},
        {"main", "window:toggle_maximize", true},
        {"main", "window:close", true},
        {"main", "window:is_maximized", true},
        {"main", "window:inner_size", true},
        {"main", "window:scale_factor", true},
        // What stays with native code.
        {"main", "window:hide", false},
        {"main", "window:show", false},
        {"main", "window:destroy", false},
        {"main", "window:set_always_on_top", false},
        {"main", "window:set_decorations", false},
        {"main", "updater:check", false},
        // Groups the page once had whole, and single operations it never used: none remain.
        {"main", "tray:set_tooltip", false},
        {"main", "path:app_data_dir", false},
        {"main", "image:from_bytes", false},
        {"main", "menu:new", false},
        {"main", "resources:close", false},
        {"main", "autostart:enable", false},
        {"main", "opener:open_url", false},
        {"main", "opener:reveal_item_in_dir", false},
        {"main", "app:version", false},
        {"main", "webview:toggle_devtools", false},
        {"main", "tray:", false},
        {"main", "tray", false},
        {"main", "", false},
        // Names are exact.
        {"main", "Window:minimize", false},
        {"main", "window:minimize ", false},
        {"main", "event:listen:x", false},
        // Another window's page has no permissions at all.
        {"other", "list_programs", false},
        {"other", "window:minimize", false},
        {"", "list_programs", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_may_call(builtin_permissions(), c.window, c.operation), c.allowed)
            << c.window << " " << c.operation;
    }
}

TEST(AllowList, RefusalNamesTheOperation) {
    EXPECT_EQ(refusal_message("main", "window:hide"), "window:hide not allowed on window main");
}

}  // namespace
}  // namespace tw::shell
