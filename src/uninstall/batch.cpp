#include "uninstall/batch.h"

#include <atomic>

#include "inventory/scan.h"
#include "platform/os_error.h"
#include "text/text.h"
#include "uninstall/uninstall.h"

namespace tw::uninstall {

namespace {

constexpr std::int32_t kRebootRequired = 3010;
constexpr std::int32_t kRebootStarted = 1641;
// Added to the final message of an uninstaller that ran with the signed-in user's own rights.
constexpr const char* kRanUnelevated = " \u2014 ran without administrator rights";

std::string os_error(platform::RegStatus status) {
    return platform::format_os_error(static_cast<std::uint32_t>(status));
}

// {"id", "displayName", "status", "message", "exitCode"}, absent values as null.
void emit_uninstall_progress(EventSink& events, std::string_view id, std::string_view display_name,
                             std::string_view status, std::optional<std::string> message,
                             std::optional<std::int32_t> exit_code) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["id"] = id;
    payload["displayName"] = display_name;
    payload["status"] = status;
    payload["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json();
    payload["exitCode"] = exit_code ? nlohmann::ordered_json(*exit_code) : nlohmann::ordered_json();
    events.emit(kProgressEvent, payload);
}

// "left running: msedge.exe (pid 1234), helper.exe (pid 99)"
std::string left_running_message(const std::vector<platform::LeftRunning>& left) {
    std::string text = "left running: ";
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (i > 0) text += ", ";
        text += left[i].name + " (pid " + std::to_string(left[i].pid) + ")";
    }
    return text;
}

}  // namespace

EntryState entry_state(platform::Registry& registry, std::string_view id) {
    auto parsed = inventory::parse_program_id(id);
    if (!parsed || parsed.value().subkey_name.empty()) return EntryState::Unknown;
    const auto& path = parsed.value();
    const auto name = text::utf8_to_utf16(path.subkey_name);
    if (!name) return EntryState::Unknown;
    platform::UniqueRegKey parent(registry);
    const auto opened = parent.open(path.root, path.parent_path);
    if (opened == platform::kErrorFileNotFound) return EntryState::Gone;
    if (opened != platform::kRegOk) return EntryState::Unknown;
    platform::UniqueRegKey entry(registry);
    const auto found = entry.open_subkey(parent.get(), *name);
    if (found == platform::kRegOk) return EntryState::Present;
    return found == platform::kErrorFileNotFound ? EntryState::Gone : EntryState::Unknown;
}

Verdict verdict(std::int32_t code, EntryState entry, std::string_view display_name) {
    const bool success = code == 0 || code == kRebootRequired || code == kRebootStarted;
    const bool restart = code == kRebootRequired || code == kRebootStarted;
    // What cannot be read is not held against the uninstaller, nor counted for it: its own
    // word decides.
    const bool gone = entry == EntryState::Gone || (entry == EntryState::Unknown && success);
    if (success && restart) {
        return {"uninstalled", "Uninstalled (reboot required)", "reboot_required"};
    }
    if (success && gone) return {"uninstalled", "Uninstalled successfully", "removed"};
    if (success) {
        return {
            "failed",
            "The uninstaller finished, but " + std::string(display_name) + " is still installed",
            "still_installed"};
    }
    if (gone) {
        return {"uninstalled",
                "Uninstalled (the uninstaller reported code " + std::to_string(code) + ")",
                "removed"};
    }
    return {"failed", "Uninstaller exited with code " + std::to_string(code), "failed"};
}

Result<std::monostate> remove_leftover_entry(platform::Registry& registry, std::string_view id) {
    auto parsed = inventory::parse_program_id(id);
    if (!parsed) return Error{parsed.error()};
    const auto& path = parsed.value();
    // Never act on the parent key itself.
    if (path.subkey_name.empty()) return Error{"Invalid program id path: " + std::string(id)};

    platform::UniqueRegKey parent(registry);
    const auto opened = parent.open_for_write(path.root, path.parent_path);
    if (opened != platform::kRegOk) {
        return Error{"Cannot open uninstall parent key (" + path.parent_path +
                     "): " + os_error(opened)};
    }
    if (registry.delete_tree(parent.get(), path.subkey_name) == platform::kRegOk) {
        return std::monostate{};
    }
    const auto deleted = registry.delete_key(parent.get(), path.subkey_name);
    if (deleted == platform::kRegOk) return std::monostate{};
    return Error{"Failed to delete registry key (" + path.subkey_name + "): " + os_error(deleted)};
}

namespace {

// One batch per process, whatever the launcher can claim across processes: two batches side by
// side would run the same uninstallers twice and both report success.
std::atomic<bool> batch_running{false};

class ProcessClaim {
  public:
    ProcessClaim() : held_(!batch_running.exchange(true)) {}
    ProcessClaim(const ProcessClaim&) = delete;
    ProcessClaim& operator=(const ProcessClaim&) = delete;
    ~ProcessClaim() {
        if (held_) batch_running.store(false);
    }
    bool held() const { return held_; }

  private:
    bool held_;
};

// Watches one running uninstaller for the batch: passes the control's requests on to the wait,
// and tells the page when the uninstaller waits for the user in a window, and when it no longer
// does.
class ProgramWatch final : public platform::RunWatch {
  public:
    using Emit = std::function<void(std::string_view status, std::string message)>;
    ProgramWatch(BatchControl& control, Emit emit) : control_(control), emit_(std::move(emit)) {}
    bool end_requested() override { return control_.end_requested(); }
    void window_shown(bool shown) override {
        control_.window_shown(shown);
        if (shown) {
            emit_("waiting", kWaitingForYou);
        } else if (!control_.end_requested()) {
            emit_("running", kWindowClosed);
        }
    }
    bool take_front_request() override { return control_.take_front_request(); }
    void front_result(bool done, const std::string& why) override {
        control_.front_result(done, why);
    }

  private:
    BatchControl& control_;
    Emit emit_;
};

// Marks the batch running on the control for as long as it exists.
class ControlScope {
  public:
    explicit ControlScope(BatchControl* control) : control_(control) {
        if (control_ != nullptr) control_->batch_started();
    }
    ControlScope(const ControlScope&) = delete;
    ControlScope& operator=(const ControlScope&) = delete;
    ~ControlScope() {
        if (control_ != nullptr) control_->batch_ended();
    }

  private:
    BatchControl* control_;
};

}  // namespace

Result<std::monostate> run_uninstall_batch(const std::vector<std::string>& ids, BatchSeams& seams) {
    if (ids.empty()) return Error{"No programs selected"};
    const ProcessClaim in_process;
    if (!in_process.held()) return Error{std::string(platform::kAnotherBatch)};
    std::string why;
    const auto machine = seams.launcher.claim_batch(why);
    if (!machine) return Error{why};
    auto emit = [&](std::string_view id, std::string_view name, std::string_view status,
                    std::optional<std::string> message, std::optional<std::int32_t> code) {
        emit_uninstall_progress(seams.events, id, name, status, std::move(message), code);
    };
    // A program's final event, and its outcome for whoever asked.
    auto finish = [&](std::string_view id, std::string_view name, std::string_view status,
                      std::string_view outcome, const std::string& message,
                      std::optional<std::int32_t> code) {
        emit(id, name, status, message, code);
        if (seams.outcome) {
            seams.outcome(ProgramOutcome{std::string(id), std::string(name), std::string(outcome),
                                         message, code});
        }
    };
    BatchControl* control = seams.control;
    const ControlScope scope(control);

    for (std::size_t index = 0; index < ids.size(); ++index) {
        const std::string& id = ids[index];
        if (control != nullptr && control->stop_requested()) {
            // The user stopped the batch: what is left is reported, and nothing more started.
            for (std::size_t rest = index; rest < ids.size(); ++rest) {
                const auto left = inventory::read_program(seams.registry, ids[rest]);
                finish(ids[rest], left ? left->display_name : "(unknown)", "not-started", "skipped",
                       kNotStarted, std::nullopt);
            }
            break;
        }
        // Re-read the entry's own key before every program: an earlier uninstaller of the batch
        // may have removed this one too. Reading the key itself, rather than looking the id up
        // in a de-duplicated scan, finds an entry whose twin (same name, publisher and version)
        // would win the scan, and costs one entry instead of the whole registry.
        const std::optional<inventory::Program> program =
            inventory::read_program(seams.registry, id);
        if (!program) {
            finish(id, "(unknown)", "failed", "already_absent",
                   "Program no longer found in registry", std::nullopt);
            continue;
        }
        const std::string& name = program->display_name;
        if (program->is_protected) {
            finish(id, name, "failed", "skipped_protected", "Protected entry \u2014 skipped",
                   std::nullopt);
            continue;
        }

        if (seams.hooks.before_uninstall) {
            if (auto note = seams.hooks.before_uninstall(*program)) {
                emit(id, name, "running", std::move(*note), std::nullopt);
            }
        }
        emit(id, name, "running", "Starting silent uninstall\u2026", std::nullopt);
        UninstallSeams os{seams.files, seams.launcher};
        os.entry_gone = [&] { return entry_state(seams.registry, id) == EntryState::Gone; };
        os.progress = [&](const std::string& step) {
            emit(id, name, "running", step, std::nullopt);
        };
        os.installer_wait = seams.installer_wait;
        os.grace = seams.grace;
        std::optional<ProgramWatch> watch;
        if (control != nullptr) {
            control->program_started(id);
            watch.emplace(*control, [&](std::string_view status, std::string message) {
                emit(id, name, status, std::move(message), std::nullopt);
            });
            os.watch = &*watch;
        }
        const UninstallOutcome outcome = uninstall_program(*program, os);
        if (control != nullptr) control->program_ended();
        if (seams.hooks.after_uninstall) seams.hooks.after_uninstall(*program);
        if (std::holds_alternative<Ended>(outcome)) {
            const std::string reason =
                control != nullptr ? control->end_reason() : std::string(kSkippedByYou);
            // Only the user skips; any other reason to end an uninstaller is its time limit.
            finish(id, name, "failed", reason == kSkippedByYou ? "skipped" : "timed_out", reason,
                   std::nullopt);
        } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
            finish(id, name, "failed", failed->message == kInstallerBusy ? "busy" : "failed",
                   failed->message, std::nullopt);
        } else if (const auto* exited = std::get_if<Exited>(&outcome)) {
            if (!exited->left_running.empty()) {
                emit(id, name, "running", left_running_message(exited->left_running), std::nullopt);
            }
            // The uninstaller's word is checked against the registry, now that it has ended.
            const Verdict said = verdict(exited->code, entry_state(seams.registry, id), name);
            const std::string how = exited->unelevated ? kRanUnelevated : "";
            finish(id, name, said.status, said.code, said.message + how, exited->code);
        } else {
            const auto& missing = std::get<UninstallerMissing>(outcome);
            emit(id, name, "running",
                 "Uninstaller not found (" + missing.program +
                     ") \u2014 removing leftover registry entry\u2026",
                 std::nullopt);
            auto removed = remove_leftover_entry(seams.registry, id);
            if (removed) {
                finish(id, name, "uninstalled", "removed",
                       "Uninstaller missing \u2014 removed leftover registry entry", 0);
            } else {
                finish(id, name, "failed", "failed",
                       "Uninstaller missing (" + missing.program +
                           ") and registry cleanup failed: " + removed.error(),
                       std::nullopt);
            }
        }
        seams.pause(kPauseBetweenPrograms);
    }
    seams.events.emit(kFinishedEvent, nullptr);
    return std::monostate{};
}

}  // namespace tw::uninstall
