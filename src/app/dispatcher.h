// The program's own commands: the inventory, the size probe and the uninstall batch. The shell
// and tidewick-cmd chain this table with any others (a library's settings commands) and answer
// names no table knows.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "core/commands.h"
#include "core/event_sink.h"
#include "core/task_runner.h"
#include "core/work_gate.h"
#include "inventory/scan.h"
#include "platform/seams.h"
#include "size/probe.h"
#include "uninstall/batch.h"
#include "uninstall/batch_control.h"

namespace tw::app {

// Which folders probe_missing_sizes measures.
enum class ProbeFolders {
    // Only those of programs the last list_programs answer gave, by their listed values: the
    // page's, whatever script runs in it, must not point the program at a folder of its choice.
    Listed,
    // Those of any items given: tidewick-cmd, which the administrator runs on purpose.
    AsGiven,
};

// The installed programs as the page lists them: the scan, each with whether its uninstaller
// would run without administrator rights. `keep`, when given, picks the programs wanted before
// their uninstallers are looked at.
std::vector<inventory::Program> listed_programs(
    platform::Seams& os, inventory::ShowSystem show_system,
    const std::function<bool(const inventory::Program&)>& keep = nullptr);

class ProgramCommands final : public CommandTable {
  public:
    // Every reference must outlive the table and every task it starts. `work_gate`, when given,
    // admits each uninstall batch before it starts (it is refused, with the gate's reason, while
    // an update is being installed) and hears when it ends. `uninstall_limit_minutes`: how long
    // one uninstaller of a batch may run before it is ended (none: as long as it takes).
    ProgramCommands(platform::Seams& os, EventSink& events, TaskRunner& tasks,
                    std::shared_ptr<size::SizeProbeGate> probe_gate,
                    ProbeFolders probe_folders = ProbeFolders::Listed,
                    WorkGate* work_gate = nullptr,
                    std::optional<double> uninstall_limit_minutes = std::nullopt);

    bool dispatch(std::string_view name, const nlohmann::json& args,
                  const Responder& respond) override;

    // The folder values of the last list, shared by the list and the probe.
    struct LastList {
        std::mutex mutex;
        size::ListedPrograms programs;
    };
    // The list made at start-up, before the page asks for it (start_early_list). It answers the
    // first request for the list, when that asks for no system components and comes no later
    // than kEarlyListFreshness after the scan began: at once when the scan has ended, when it
    // ends if it still runs. A later request, or one after a batch has started (uninstallers
    // change the registry the scan read), gets a list made afresh.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kEarlyListFreshness{5};
    struct EarlyList {
        std::mutex mutex;
        bool started = false;
        bool taken = false;  // by a request, or left behind by one that came too late
        bool done = false;
        std::chrono::steady_clock::time_point began;  // when the scan began
        Answer answer = nlohmann::ordered_json(nullptr);
        size::ListedPrograms listed;
        // A request that came while the scan ran, answered when it ends.
        std::optional<Responder> waiting;
    };
    // What each group of commands may reach, and no more.
    struct InventoryContext {
        platform::Seams& os;
        std::shared_ptr<LastList> last_list;
        std::shared_ptr<EarlyList> early;
        Clock now;
    };
    struct SizeContext {
        EventSink& events;
        TaskRunner& tasks;
        std::shared_ptr<size::SizeProbeGate> probe_gate;
        platform::FileSystem& files;
        std::shared_ptr<LastList> last_list;  // null: items are measured as given
    };
    struct UninstallContext {
        EventSink& events;
        TaskRunner& tasks;
        platform::Seams& os;
        std::shared_ptr<std::atomic<int>> running_batches;
        WorkGate* work_gate;  // null: every batch is admitted
        // Called on the batch's thread when the last running batch has ended.
        std::shared_ptr<std::function<void()>> on_batches_ended;
        // What the page may ask of the running batch (skip, stop, show its window).
        std::shared_ptr<uninstall::BatchControl> control;
        // What each batch tells about the programs it reaches (the leftover snapshot).
        std::shared_ptr<uninstall::ProgramHooks> hooks;
        // Told each program's outcome (tidewick-cmd's --leftovers certain); none: not called.
        std::shared_ptr<std::function<void(const uninstall::ProgramOutcome&)>> outcome;
    };

    // Starts making the program list (without system components) in the background, so that the
    // page's first list_programs finds it ready or nearly so. Once per table; a scan that cannot
    // be started leaves list_programs to scan as usual.
    void start_early_list();
    // The clock the early list's age is read from (tests move it by hand).
    void set_clock(Clock now) { inventory_.now = std::move(now); }

    // Whether an uninstall batch is under way (asked from any thread).
    bool batch_running() const;
    // Called, on the batch's thread, each time the last running batch has ended (its answer
    // given). Set before the first call.
    void on_batches_ended(std::function<void()> hook) {
        *uninstall_.on_batches_ended = std::move(hook);
    }

    // Told by every later batch about each program it reaches (see uninstall::ProgramHooks). Set
    // before the first call.
    void set_program_hooks(uninstall::ProgramHooks hooks) { *uninstall_.hooks = std::move(hooks); }
    // Told by every later batch each program's outcome, on the batch's thread, right after its
    // final event. Set before the first call.
    void set_program_outcome(std::function<void(const uninstall::ProgramOutcome&)> outcome) {
        *uninstall_.outcome = std::move(outcome);
    }

  private:
    InventoryContext inventory_;
    SizeContext size_;
    UninstallContext uninstall_;
};

}  // namespace tw::app
