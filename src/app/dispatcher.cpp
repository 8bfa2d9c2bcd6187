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

// The file system, with each path's kind and permissions read at most once: for one list,
// where uninstallers share folders and every missing one has its drive looked at.
class OncePerList final : public platform::FileSystem {
  public:
    explicit OncePerList(platform::FileSystem& files) : files_(files) {}
    platform::PathKind probe_path(std::string_view path) override {
        const std::string key(path);
        auto found = kinds_.find(key);
        if (found == kinds_.end()) found = kinds_.emplace(key, files_.probe_path(path)).first;
        return found->second;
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
    std::map<std::string, platform::PathKind> kinds_;
    std::map<std::string, Result<platform::FolderSecurity>> known_;
};

}  // namespace

std::vector<inventory::Program> listed_programs(
    platform::Seams& os, inventory::ShowSystem show_system,
    const std::function<bool(const inventory::Program&)>& keep) {
    auto programs = inventory::scan_programs(os.registry, show_system);
    if (keep) std::erase_if(programs, [&keep](const inventory::Program& p) { return !keep(p); });
    OncePerList files(os.files);
    uninstall::UninstallSeams engine{files, os.launcher};
    for (auto& program : programs) {
        if (!program.is_protected)
            program.runs_unelevated = uninstall::runs_unelevated(program, engine);
    }
    return programs;
}

namespace {
// The list as the page gets it, and the folder values the size probe keeps to.
struct MadeList {
    nlohmann::ordered_json list;
    size::ListedPrograms listed;
};

MadeList make_list(platform::Seams& os, bool show_system) {
    const auto programs =
        listed_programs(os, show_system ? inventory::ShowSystem::Yes : inventory::ShowSystem::No);
    MadeList made{nlohmann::ordered_json::array(), {}};
    for (const auto& program : programs) {
        made.list.push_back(inventory::to_json(program));
        made.listed[program.id] = {program.install_location, program.uninstall_string};
    }
    return made;
}

void remember_listed(const ProgramCommands::InventoryContext& context,
                     size::ListedPrograms listed) {
    std::lock_guard lock(context.last_list->mutex);
    context.last_list->programs = std::move(listed);
}

// Answers from the list made at start-up when it is there for this request: true when it has
// answered, or will once the scan ends.
bool answer_from_early_list(const ProgramCommands::InventoryContext& context, bool show_system,
                            const Responder& respond) {
    ProgramCommands::EarlyList& early = *context.early;
    std::unique_lock lock(early.mutex);
    if (!early.started || early.taken) return false;
    // Whatever the first request is, the early list is not offered again: a later request
    // wants the registry as it is then.
    early.taken = true;
    // It holds no system components.
    if (show_system) return false;
    // A scan reads the registry as it is while it runs: one that began long before the request
    // may hold programs removed since, even if it is still running.
    if (context.now() - early.began > ProgramCommands::kEarlyListFreshness) return false;
    if (!early.done) {
        early.waiting = respond;
        return true;
    }
    // A scan that failed is not the answer: this request scans again.
    if (!early.answer) return false;
    Answer answer = std::move(early.answer);
    size::ListedPrograms listed = std::move(early.listed);
    lock.unlock();
    if (answer) remember_listed(context, std::move(listed));
    respond(std::move(answer));
    return true;
}

void list_programs(const ProgramCommands::InventoryContext& context, const CommandArgs& args,
                   const Responder& respond) {
    auto show_system = args.required_bool("showSystem");
    if (!show_system) return respond(Error{show_system.error()});
    if (answer_from_early_list(context, show_system.value(), respond)) return;
    MadeList made = make_list(context.os, show_system.value());
    remember_listed(context, std::move(made.listed));
    respond(std::move(made.list));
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

// The optional "installerWaitSeconds" (0 to 600): how long a Windows Installer removal waits
// while another installation holds the installer. Scripts and tests shorten it; the page never
// sends it.
Result<uninstall::InstallerWait> installer_wait_argument(const CommandArgs& args,
                                                         const nlohmann::json& json_args) {
    constexpr const char* kKey = "installerWaitSeconds";
    uninstall::InstallerWait wait;
    if (!json_args.is_object()) return wait;
    const auto it = json_args.find(kKey);
    if (it == json_args.end() || it->is_null()) return wait;
    if (!it->is_number_integer()) {
        return args.invalid(kKey, invalid_type_reason(*it, "an integer from 0 to 600"));
    }
    const auto seconds = it->get<std::int64_t>();
    const auto most = std::chrono::duration_cast<std::chrono::seconds>(wait.bound).count();
    if (seconds < 0 || seconds > most) {
        return args.invalid(kKey, std::to_string(seconds) + " is not from 0 to 600");
    }
    wait.bound = std::chrono::seconds(seconds);
    return wait;
}

// Runs the batch on its own thread and answers when the last program has been handled, so the
// thread delivering calls stays free while uninstallers run.
void uninstall_selected(const ProgramCommands::UninstallContext& context, const CommandArgs& args,
                        const nlohmann::json& json_args, const Responder& respond) {
    auto ids = args.required_string_array("ids");
    if (!ids) return respond(Error{ids.error()});
    auto installer_wait = installer_wait_argument(args, json_args);
    if (!installer_wait) return respond(Error{installer_wait.error()});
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
        Running(std::atomic<int>& count, WorkGate* gate,
                std::shared_ptr<std::function<void()>> ended)
            : count_(count), gate_(gate), ended_(std::move(ended)) {
            ++count_;
        }
        ~Running() {
            // The hook first: a quit waiting for the batch closes the way to an update that
            // waits for it too.
            if (--count_ == 0 && ended_ && *ended_) {
                try {
                    (*ended_)();
                } catch (...) {
                    // Nothing may leave a destructor; the hook has no answer to give.
                }
            }
            if (gate_ != nullptr) gate_->end_work();
        }
        std::atomic<int>& count_;
        WorkGate* gate_;
        std::shared_ptr<std::function<void()>> ended_;
    };
    auto running = std::make_shared<Running>(*context.running_batches, context.work_gate,
                                             context.on_batches_ended);
    auto control = context.control;
    auto hooks = context.hooks;
    auto outcome = context.outcome;
    const auto not_started =
        context.tasks.spawn([ids = std::move(ids.value()), wait = installer_wait.value(), &events,
                             &os, respond, running, control, hooks, outcome] {
            try {
                uninstall::BatchSeams seams{
                    os.registry, os.launcher, os.files, events,
                    [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
                seams.installer_wait = wait;
                seams.control = control.get();
                seams.hooks = *hooks;
                if (*outcome) seams.outcome = *outcome;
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

// The id of the running program a request is about: a request names the program the user saw
// running, so that one arriving late never hits the next program.
Result<std::string> running_id(const CommandArgs& args) {
    auto id = args.required("id");
    if (!id) return Error{id.error()};
    if (!id.value()->is_string()) {
        return args.invalid("id", invalid_type_reason(*id.value(), "a string"));
    }
    return id.value()->get<std::string>();
}

void uninstall_skip_current(const ProgramCommands::UninstallContext& context,
                            const CommandArgs& args, const Responder& respond) {
    auto id = running_id(args);
    if (!id) return respond(Error{id.error()});
    if (!context.control->skip(id.value())) {
        return respond(Error{"This uninstaller is no longer running"});
    }
    respond(nlohmann::ordered_json(nullptr));
}

void uninstall_stop_after_current(const ProgramCommands::UninstallContext& context,
                                  const Responder& respond) {
    if (!context.control->stop_after_current()) {
        return respond(Error{"No uninstall batch is running"});
    }
    respond(nlohmann::ordered_json(nullptr));
}

// How long a request to show the window waits for the batch's next look at its uninstaller
// (about every half second).
constexpr std::chrono::milliseconds kShowWindowBound{3000};

// Answered from a task of its own: the answer waits for the batch's thread.
void uninstall_show_window(const ProgramCommands::UninstallContext& context,
                           const CommandArgs& args, const Responder& respond) {
    auto id = running_id(args);
    if (!id) return respond(Error{id.error()});
    auto control = context.control;
    const auto not_started = context.tasks.spawn([control, id = std::move(id.value()), respond] {
        auto shown = control->show_window(id, kShowWindowBound);
        if (shown) {
            respond(nlohmann::ordered_json(nullptr));
        } else {
            respond(Error{shown.error()});
        }
    });
    if (not_started) respond(Error{"Cannot show the uninstaller's window: " + *not_started});
}

}  // namespace

ProgramCommands::ProgramCommands(platform::Seams& os, EventSink& events, TaskRunner& tasks,
                                 std::shared_ptr<size::SizeProbeGate> probe_gate,
                                 ProbeFolders probe_folders, WorkGate* work_gate,
                                 std::optional<double> uninstall_limit_minutes)
    : inventory_{os, std::make_shared<LastList>(), std::make_shared<EarlyList>(),
                 [] { return std::chrono::steady_clock::now(); }},
      size_{events, tasks, std::move(probe_gate), os.files,
            probe_folders == ProbeFolders::Listed ? inventory_.last_list : nullptr},
      uninstall_{events,
                 tasks,
                 os,
                 std::make_shared<std::atomic<int>>(0),
                 work_gate,
                 std::make_shared<std::function<void()>>(),
                 std::make_shared<uninstall::BatchControl>(uninstall_limit_minutes),
                 std::make_shared<uninstall::ProgramHooks>(),
                 std::make_shared<std::function<void(const uninstall::ProgramOutcome&)>>()} {}

void ProgramCommands::start_early_list() {
    auto early = inventory_.early;
    {
        std::lock_guard lock(early->mutex);
        if (early->started) return;
        early->started = true;
        early->began = inventory_.now();
    }
    platform::Seams& os = inventory_.os;
    auto last_list = inventory_.last_list;
    const auto not_started = size_.tasks.spawn([early, &os, last_list] {
        Answer answer = nlohmann::ordered_json(nullptr);
        size::ListedPrograms listed;
        try {
            MadeList made = make_list(os, false);
            answer = std::move(made.list);
            listed = std::move(made.listed);
        } catch (const std::exception& e) {
            answer = Error{std::string("The program list could not be made: ") + e.what()};
        }
        std::optional<Responder> waiting;
        {
            std::lock_guard lock(early->mutex);
            early->done = true;
            waiting = std::move(early->waiting);
            early->waiting.reset();
            if (!waiting) {
                early->answer = std::move(answer);
                early->listed = std::move(listed);
                return;
            }
        }
        // A request is waiting for this very list.
        if (answer) {
            std::lock_guard lock(last_list->mutex);
            last_list->programs = std::move(listed);
        }
        (*waiting)(std::move(answer));
    });
    if (not_started) {
        std::lock_guard lock(early->mutex);
        early->started = false;
    }
}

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
        {
            // Uninstallers change what the early list read: it answers no request after this.
            std::lock_guard lock(inventory_.early->mutex);
            inventory_.early->taken = true;
        }
        uninstall_selected(uninstall_, args, json_args, respond);
    } else if (name == "uninstall_skip_current") {
        uninstall_skip_current(uninstall_, args, respond);
    } else if (name == "uninstall_stop_after_current") {
        uninstall_stop_after_current(uninstall_, respond);
    } else if (name == "uninstall_show_window") {
        uninstall_show_window(uninstall_, args, respond);
    } else {
        return false;
    }
    return true;
}

}  // namespace tw::app
