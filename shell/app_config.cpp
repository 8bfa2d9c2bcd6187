#include "shell/app_config.h"

#include "app/product.h"

namespace tw::shell {

namespace {

// Every setting this program fixes; the rest keep the defaults of WindowConfig.
constexpr WindowConfig main_window() {
    WindowConfig window;
    window.label = "main";
    window.start_page = "index.html";
    window.title = app::kProductName;
    window.size = {1153, 794};
    // The page's layout needs its full initial size.
    window.min_size = Size{1153, 794};
    // Hidden until start-up decides the first show; the frame goes during set-up.
    window.visible = false;
    window.decorations = true;
    return window;
}

constexpr WindowConfig kWindows[] = {main_window()};

constexpr AppConfig app_config() {
    AppConfig config;
    config.product_name = app::kProductName;
    config.version = app::kVersion;
    // Also names the per-user settings folder, which tidewick-cmd must find as well.
    config.identifier = app::kAppIdentifier;
    config.windows = kWindows;
    config.content_security_policy = std::nullopt;
    config.global_script_interface = true;
    config.updates.endpoint = "https://updates.tidewick.example/stable/latest.json";
    // A placeholder of the right form (key id and key all zero): it verifies nothing, so no
    // update can be installed until the release key replaces it.
    config.updates.public_key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApS"
        "V1FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=";
    config.updates.windows_install_mode = "passive";
    return config;
}

constexpr AppConfig kConfig = app_config();

}  // namespace

const AppConfig& builtin_app_config() {
    return kConfig;
}

const WindowConfig* find_window(const AppConfig& config, std::string_view label) {
    for (const WindowConfig& window : config.windows) {
        if (window.label == label) return &window;
    }
    return nullptr;
}

}  // namespace tw::shell
