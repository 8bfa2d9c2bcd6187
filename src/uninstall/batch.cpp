#include "uninstall/batch.h"

#include <atomic>

#include "inventory/scan.h"
#include "platform/os_error.h"
#include "uninstall/uninstall.h"

namespace tw::uninstall {

namespace {

constexpr std::int32_t kRebootRequired = 3010;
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

}  // namespace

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

    for (const auto& id : ids) {
        // Re-read the entry's own key before every program: an earlier uninstaller of the batch
        // may have removed this one too. Reading the key itself, rather than looking the id up
        // in a de-duplicated scan, finds an entry whose twin (same name, publisher and version)
        // would win the scan, and costs one entry instead of the whole registry.
        const std::optional<inventory::Program> program =
            inventory::read_program(seams.registry, id);
        if (!program) {
            emit(id, "(unknown)", "failed", "Program no longer found in registry", std::nullopt);
            continue;
        }
        const std::string& name = program->display_name;
        if (program->is_protected) {
            emit(id, name, "failed", "Protected entry \u2014 skipped", std::nullopt);
            continue;
        }

        emit(id, name, "running", "Starting silent uninstall\u2026", std::nullopt);
        UninstallSeams os{seams.files, seams.launcher};
        const UninstallOutcome outcome = uninstall_program(*program, os);
        if (const auto* failed = std::get_if<Failed>(&outcome)) {
            emit(id, name, "failed", failed->message, std::nullopt);
        } else if (const auto* exited = std::get_if<Exited>(&outcome)) {
            const std::string how = exited->unelevated ? kRanUnelevated : "";
            if (exited->code == 0) {
                emit(id, name, "uninstalled", "Uninstalled successfully" + how, 0);
            } else if (exited->code == kRebootRequired) {
                emit(id, name, "uninstalled", "Uninstalled (reboot required)" + how,
                     kRebootRequired);
            } else {
                emit(id, name, "failed",
                     "Uninstaller exited with code " + std::to_string(exited->code) + how,
                     exited->code);
            }
        } else {
            const auto& missing = std::get<UninstallerMissing>(outcome);
            emit(id, name, "running",
                 "Uninstaller not found (" + missing.program +
                     ") \u2014 removing leftover registry entry\u2026",
                 std::nullopt);
            auto removed = remove_leftover_entry(seams.registry, id);
            if (removed) {
                emit(id, name, "uninstalled",
                     "Uninstaller missing \u2014 removed leftover registry entry", 0);
            } else {
                emit(id, name, "failed",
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
