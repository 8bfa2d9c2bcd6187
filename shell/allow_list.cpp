#include "shell/allow_list.h"

#include <algorithm>
#include <array>

namespace tw::shell {

namespace {

constexpr std::string_view kMainOperations[] = {
    // The program's commands.
    "list_programs",
    "check_elevated",
    "probe_missing_sizes",
    "uninstall_selected",
    "settings_get",
    "settings_set",
    "app_get_state",
    // Events.
    "event:listen",
    "event:unlisten",
    "event:emit",
    "event:emit_to",
    // The main window: what can be read, and the few changes the frame's buttons make.
    // Showing, hiding, destroying and every other setter stay with native code.
    "window:position",
    "window:inner_position",
    "window:outer_position",
    "window:size",
    "window:inner_size",
    "window:outer_size",
    "window:scale_factor",
    "window:current_monitor",
    "window:primary_monitor",
    "window:available_monitors",
    "window:monitor_from_point",
    "window:cursor_position",
    "window:title",
    "window:theme",
    "window:is_maximized",
    "window:is_minimized",
    "window:is_fullscreen",
    "window:is_focused",
    "window:is_decorated",
    "window:is_resizable",
    "window:is_maximizable",
    "window:is_minimizable",
    "window:is_closable",
    "window:is_enabled",
    "window:is_visible",
    "window:is_always_on_top",
    "window:minimize",
    "window:maximize",
    "window:unmaximize",
    "window:toggle_maximize",
    "window:close",
    // The web view.
    "webview:list",
    "webview:position",
    "webview:size",
    "webview:toggle_devtools",
    // The application.
    "app:version",
    "app:name",
    "app:identifier",
    "app:shell_version",
    "app:bundle_type",
    "app:supports_multiple_windows",
    "app:register_listener",
    "app:remove_listener",
    // Start with Windows.
    "autostart:enable",
    "autostart:disable",
    "autostart:is_enabled",
    // The link opener.
    "opener:open_url",
    "opener:reveal_item_in_dir",
};

// Paths, images, menus, tray and resources keep whatever operations the shell has for them.
constexpr std::string_view kMainGroups[] = {"path", "image", "menu", "tray", "resources"};

constexpr std::array<PagePermissions, 1> kPermissions{{{"main", kMainOperations, kMainGroups}}};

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
        std::size_t colon = operation.find(':');
        if (colon == std::string_view::npos || colon + 1 == operation.size()) continue;
        std::string_view group = operation.substr(0, colon);
        if (std::ranges::find(page.whole_groups, group) != page.whole_groups.end()) return true;
    }
    return false;
}

std::string refusal_message(std::string_view window, std::string_view operation) {
    return std::string(operation) + " not allowed on window " + std::string(window);
}

}  // namespace tw::shell
