// The built-in application configuration: fixed at build time, never read from disk.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tw::shell {

struct Size {
    int width = 0;
    int height = 0;
};

// One window the application creates at start. Sizes are logical pixels.
struct WindowConfig {
    std::string_view label;
    std::string_view start_page;  // a path on the app origin
    std::string_view title;
    Size size;
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true;
    bool focusable = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool drag_drop = true;
    bool incognito = false;
    bool zoom_hotkeys = false;
    bool javascript = true;
};

struct UpdateConfig {
    std::string_view endpoint;    // HTTPS address of the release manifest "latest.json"
    std::string_view public_key;  // Base64 text of the two-line minisign public key file
    std::string_view windows_install_mode;
};

struct AppConfig {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::span<const WindowConfig> windows;
    // No policy header is sent and the markup is served untouched.
    std::optional<std::string_view> content_security_policy;
    // The script interface (window.__SHELL__) is injected into every page.
    bool global_script_interface = true;
    UpdateConfig updates;
};

const AppConfig& builtin_app_config();

// The window of that label in the configuration, if any.
const WindowConfig* find_window(const AppConfig& config, std::string_view label);

}  // namespace tw::shell
