#include "shell/app_config.h"

#include "app/product.h"
#include "shell/update_config.h"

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
    // From the build (see cmake/update_config.cmake): empty in a build without a release key.
    config.updates.endpoint = generated::kUpdateEndpoint;
    config.updates.public_key = generated::kUpdatePublicKey;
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
