// What Tidewick calls itself, everywhere it has to: the name, the version, the folder of its
// per-user files and its logon entry, and what it asks of the tray library.
#pragma once

namespace tw::app {

inline constexpr const char* kProductName = "Tidewick";
inline constexpr const char* kVersion = "0.1.7";
// Names the per-user folders: configuration under the roaming application data, the web view's
// data under the local one.
inline constexpr const char* kAppIdentifier = "Tidewick";
inline constexpr const char* kSettingsFileName = "tidewick-settings.json";
// The diagnostic log of a start without standard error: {local application data}\{kAppIdentifier}
// \logs\{kLogFileStem}.log, and the one older file {kLogFileStem}.1.log.
inline constexpr const char* kLogFileStem = "tidewick";
// The web view's data (cache, storage) lives in this folder of the per-user folder named by
// kAppIdentifier under the local application data; the uninstaller removes it.
inline constexpr const char* kWebViewDataFolder = "WebView";
// The logon task's name in the Task Scheduler's root folder; older versions gave their value
// under the per-user Run key the same name. The uninstaller deletes the task by this name.
inline constexpr const char* kAutostartTaskName = "Tidewick";
// The one extra tray item: its id and label.
inline constexpr const char* kRefreshItemId = "refresh";
inline constexpr const char* kRefreshItemLabel = "Refresh";

}  // namespace tw::app
