// The tray icon, its menu, and what its items and clicks do.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "platform/tray.h"
#include "sillwork/app.h"

namespace tw::sillwork {

// The check item of the "startMinimised" setting, which also decides the start with Windows.
inline constexpr const char* kStartMinimisedLabel = "Start Minimised with Windows";

// The menu for the current settings and configuration.
Result<platform::Menu> build_tray_menu(App& app);

// Creates the icon "main-tray" with the menu, then starts the periodic update check. Without a
// tooltip the display name serves.
std::optional<Error> create_tray(App& app, const std::optional<std::string>& tooltip);

// Gives the icon a menu built afresh; without an icon it does nothing.
std::optional<Error> refresh_tray_menu(App& app);

void handle_menu_event(App& app, const std::string& id);
void handle_tray_icon_event(App& app, const platform::TrayEvent& event);

}  // namespace tw::sillwork
