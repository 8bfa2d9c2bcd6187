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
        // The program's commands.
        {"main", "list_programs", true},
        {"main", "uninstall_selected", true},
        {"main", "app_get_state", true},
        {"main", "delete_everything", false},
        // The frame's buttons and the state they read.
        {"main", "window:minimize", true},
        {"main", "window:maximize", true},
        {"main", "window:unmaximize", true},
        {"main", "window:toggle_maximize", true},
        {"main", "window:close", true},
        {"main", "window:is_maximized", true},
        // What stays with native code.
        {"main", "window:hide", false},
        {"main", "window:show", false},
        {"main", "window:destroy", false},
        {"main", "window:set_always_on_top", false},
        {"main", "window:set_decorations", false},
        {"main", "updater:check", false},
        {"main", "updater:install", false},
        // Events, start with Windows, the opener; whole groups.
        {"main", "event:listen", true},
        {"main", "event:emit_to", true},
        {"main", "autostart:enable", true},
        {"main", "opener:open_url", true},
        {"main", "tray:set_tooltip", true},
        {"main", "path:app_data_dir", true},
        {"main", "tray:", false},
        {"main", "tray", false},
        {"main", "", false},
        // Names are exact.
        {"main", "Window:minimize", false},
        {"main", "window:minimize ", false},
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
