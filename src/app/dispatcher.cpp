#include "app/dispatcher.h"

#include <array>
#include <map>
#include <thread>

#include "core/args.h"
#include "inventory/scan.h"
#include "platform/elevation.h"
#include "size/probe_item.h"
#include "uninstall/batch.h"
#include "uninstall/uninstall.h"

namespace tw::app {

namespace {

// The file system, with each path's permissions read at most once.
class SecurityOnce final : public platform::FileSystem {
  public:
    explicit SecurityOnce(platform::FileSystem& files) : files_(files) {}
    platform::PathKind probe_path(std::string_view path) override {
        return files_.probe_path(path);
    }
    bool is_directory(std::string_view path) override { return files_.is_directory(path); }
    std::optional<std::string> final_path(std::string_view path) override {
        return files_.final_path(path);
    }
    std::optional<platform::DirectoryId> directory_id(std::string_view path) override {
        return files_.directory_id(path);
    }
    bool list_directory(std::string_view directory, platform::DirectoryVisitor& visitor) override {
        return files_.list_directory(directory, visitor);
    }
    Result<platform::FolderSecurity> security(std::string_view path) override {
        const std::string key(path);
        auto found = known_.find(key);
        if (found == known_.end()) found = known_.emplace(key, files_.security(path)).first;
        return found->second;
    }

  private:
    platform::FileSystem& files_;
    std::map<std::string, Result<platform::FolderSecurity>> known_;
};

void list_programs(const ProgramCommands::InventoryContext& context, const CommandArgs& args,
                   const Responder& respond) {
    auto show_system = args.required_bool("showSystem");
    if (!show_system) return respond(Error{show_system.error()});
    auto programs = inventory::scan_programs(context.os.registry, show_system.value()
                                                                      ? inventory::ShowSystem::Yes
                                                                      : inventory::ShowSystem::No);
    // Uninstallers share their folders: each folder's permissions are read once per list.
    SecurityOnce files(context.os.files);
    uninstall::UninstallSeams engine{files, context.os.launcher};
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    size::ListedPrograms listed;
    for (auto& program : programs) {
        if (!program.is_protected)
            program.runs_unelevated = uninstall::runs_unelevated(program, engine);
        list.push_back(inventory::to_json(program));
        listed[program.id] = {program.install_location, program.uninstall_string};
    }
    {
        std::lock_guard lock(context.last_list->mutex);
        context.last_list->programs = std::move(listed);
    }
    respond(std::move(list));
}

void check_elevated(const Responder& respond) {
    respond(nlohmann::ordered_json(platform::process_is_elevated()));
}

// Answers at once; the sizes arrive later as events.
void probe_missing_sizes(const ProgramCommands::SizeContext& context, const CommandArgs& args,
                         const Responder& respond) {
    auto items = size::probe_items_argument(args, "items");
    if (!items) return respond(Error{items.error()});
    if (context.last_list) {
        std::lock_guard lock(context.last_list->mutex);
        items.value() =
            size::keep_listed_folders(std::move(items.value()), context.last_list->programs);
    }
    if (auto not_started = size::start_size_probe(std::move(items.value()), context.probe_gate,
                                                  context.tasks, context.events, context.files)) {
        return respond(Error{"Size probe failed to start: " + *not_started});
    }
    respond(nlohmann::ordered_json(nullptr));
}

// Runs the batch on its own thread and answers when the last program has been handled, so the
// thread delivering calls stays free while uninstallers run.
void uninstall_selected(const ProgramCommands::UninstallContext& context, const CommandArgs& args,
                        const Responder& respond) {
    auto ids = args.required_string_array("ids");
    if (!ids) return respond(Error{ids.error()});
    EventSink& events = context.events;
    platform::Seams& os = context.os;
    // Admitted and counted from before the thread starts until the answer, so that nobody who
    // asks in between (an update about to replace and end the program) misses the batch.
    if (context.work_gate != nullptr) {
        if (std::optional<Error> refused = context.work_gate->begin_work()) {
            return respond(std::move(*refused));
        }
    }
    struct Running {
        Running(std::atomic<int>& count, WorkGate* gate) : count_(count), gate_(gate) { ++count_; }
        ~Running() {
            --count_;
            if (gate_ != nullptr) gate_->end_work();
        }
        std::atomic<int>& count_;
        WorkGate* gate_;
    };
    auto running = std::make_shared<Running>(*context.running_batches, context.work_gate);
    const auto not_started =
        context.tasks.spawn([ids = std::move(ids.value()), &events, &os, respond, running] {
            try {
                uninstall::BatchSeams seams{
                    os.registry, os.launcher, os.files, events,
                    [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
                auto done = uninstall::run_uninstall_batch(ids, seams);
                if (done) {
                    respond(nlohmann::ordered_json(nullptr));
                } else {
                    respond(Error{done.error()});
                }
            } catch (const std::exception& e) {
                respond(Error{std::string("Uninstall task failed: ") + e.what()});
            } catch (...) {
                respond(Error{"Uninstall task failed: unknown error"});
            }
        });
    if (not_started) respond(Error{"Uninstall task failed: " + *not_started});
}

}  // namespace

ProgramCommands::ProgramCommands(platform::Seams& os, EventSink& events, TaskRunner& tasks,
                                 std::shared_ptr<size::SizeProbeGate> probe_gate,
                                 ProbeFolders probe_folders, WorkGate* work_gate)
    : inventory_{os, std::make_shared<LastList>()},
      size_{events, tasks, std::move(probe_gate), os.files,
            probe_folders == ProbeFolders::Listed ? inventory_.last_list : nullptr},
      uninstall_{events, tasks, os, std::make_shared<std::atomic<int>>(0), work_gate} {}

bool ProgramCommands::batch_running() const {
    return *uninstall_.running_batches > 0;
}

bool ProgramCommands::dispatch(std::string_view name, const nlohmann::json& json_args,
                               const Responder& respond) {
    const CommandArgs args(name, json_args);
    if (name == "list_programs") {
        list_programs(inventory_, args, respond);
    } else if (name == "check_elevated") {
        check_elevated(respond);
    } else if (name == "probe_missing_sizes") {
        probe_missing_sizes(size_, args, respond);
    } else if (name == "uninstall_selected") {
        uninstall_selected(uninstall_, args, respond);
    } else {
        return false;
    }
    return true;
}

}  // namespace tw::app
