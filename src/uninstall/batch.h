// The batch runner behind `uninstall_selected`: one program after another, each re-read from
// the registry first, every step reported to the page as an "uninstall-progress" event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/event_sink.h"
#include "core/result.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "uninstall/uninstall.h"
#include "uninstall/batch_control.h"

namespace tw::uninstall {

inline constexpr std::chrono::milliseconds kPauseBetweenPrograms{400};

inline constexpr const char* kProgressEvent = "uninstall-progress";
inline constexpr const char* kFinishedEvent = "uninstall-finished";

// How one program of a batch ended, in words that never change: a script acts on `code`, the
// user reads `message`.
struct ProgramOutcome {
    std::string id;
    std::string display_name;
    // "removed", "reboot_required", "still_installed", "already_absent", "skipped_protected",
    // "failed", "busy", "timed_out" or "skipped" (ended or never started at the user's word).
    std::string code;
    std::string message;
    std::optional<std::int32_t> exit_code;
};

// What the batch tells a layer above it about each program it reaches. Unset members are not
// called.
struct ProgramHooks {
    // When the batch reaches a program it will start the uninstaller of (its entry re-read, not
    // protected), before the uninstaller starts. A returned line is shown as the program's
    // progress (something went wrong that the user should know; the uninstall goes on).
    std::function<std::optional<std::string>(const inventory::Program&)> before_uninstall;
    // When the program's uninstall has ended, whatever its outcome.
    std::function<void(const inventory::Program&)> after_uninstall;
};

struct BatchSeams {
    platform::Registry& registry;
    platform::Launcher& launcher;
    platform::FileSystem& files;
    EventSink& events;
    // Sleeps; tests pass a recorder.
    std::function<void(std::chrono::milliseconds)> pause;
    // Skip, stop after the current one, windows and the time limit; none: the batch runs every
    // uninstaller to its end.
    BatchControl* control = nullptr;
    // How long a Windows Installer removal waits for another installation to finish.
    InstallerWait installer_wait = {};
    // How long what an uninstaller leaves running gets once its entry is gone.
    std::chrono::milliseconds grace = std::chrono::seconds(10);
    // Told each program's outcome, right after its final event; none: events only.
    std::function<void(const ProgramOutcome&)> outcome = {};
    // The leftover scan's snapshot before each uninstaller, and its end after it.
    ProgramHooks hooks = {};
};

// Whether a program's Uninstall key is still there.
enum class EntryState { Present, Gone, Unknown };
EntryState entry_state(platform::Registry& registry, std::string_view id);

// The final event of an uninstaller that ran to its end, its exit code checked against the
// registry: success codes (0, 3010, 1641) count only when the entry is gone or a restart is
// due; any other code counts as success when the entry is gone all the same.
struct Verdict {
    std::string status;  // "uninstalled" or "failed"
    std::string message;
    std::string code;  // "removed", "reboot_required", "still_installed" or "failed"
};
Verdict verdict(std::int32_t exit_code, EntryState entry, std::string_view display_name);

// The texts of the steps that only a batch with a control has.
inline constexpr const char* kWaitingForYou = "Waiting for you in the uninstaller's window";
inline constexpr const char* kWindowClosed = "Still running; its window has closed";
inline constexpr const char* kNotStarted = "Not started (stopped by you)";

// Runs the whole batch. Fails only when the request as a whole cannot be carried out ("No
// programs selected", or another batch is running in this process or on this computer: one at
// a time); what happens to each program travels as events.
Result<std::monostate> run_uninstall_batch(const std::vector<std::string>& ids, BatchSeams& seams);

// Deletes the Uninstall key that `id` names, with everything below it.
Result<std::monostate> remove_leftover_entry(platform::Registry& registry, std::string_view id);

}  // namespace tw::uninstall
