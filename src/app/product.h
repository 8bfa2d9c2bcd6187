// What Tidewick calls itself, everywhere it has to: the name, the version, the folder of its
// per-user files and its logon entry, and what it asks of the tray library.
#pragma once

namespace tw::app {

inline constexpr const char* kProductName = "Tidewick";
inline constexpr const char* kVersion = "0.1.7";
// Names the per-user configuration folder (under roaming application data).
inline constexpr const char* kAppIdentifier = "Tidewick";
inline constexpr const char* kSettingsFileName = "tidewick-settings.json";
// The logon task's name in the Task Scheduler's root folder; older versions gave their value
// under the per-user Run key the same name. The uninstaller deletes the task by this name.
inline constexpr const char* kAutostartTaskName = "Tidewick";
// The one extra tray item: its id and label.
inline constexpr const char* kRefreshItemId = "refresh";
inline constexpr const char* kRefreshItemLabel = "Refresh";

}  // namespace tw::app
