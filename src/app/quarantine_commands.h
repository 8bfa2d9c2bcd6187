// The quarantine's commands: leftovers_remove (move a scan's proposals into a new quarantine),
// quarantine_list, quarantine_restore and quarantine_purge. One quarantine operation runs at a
// time, on a task of its own; the first of them in a process, and the program's start, roll back
// removals an ended process left half done and purge old quarantines.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/task_runner.h"
#include "leftovers/quarantine.h"

namespace tw::app {

// The items the last leftover scan proposed, per program id: leftovers_remove takes only these,
// so the page (whatever script runs in it) cannot point the program at a path of its choice.
// The scan command keeps its answer here.
struct LeftoverProposals {
    std::mutex mutex;
    std::map<std::string, std::vector<leftovers::LeftoverItem>> by_program;

    void keep(const std::string& program, std::vector<leftovers::LeftoverItem> items) {
        std::lock_guard lock(mutex);
        by_program[program] = std::move(items);
    }
};

// What removal refuses even without the finder's deny-list: drive roots and the folders right
// below them, the Windows folder and all in it, and the registry keys every program shares.
class BaseDenyCheck final : public leftovers::DenyCheck {
  public:
    std::optional<std::string> is_denied(const leftovers::LeftoverItem& item) override;
};

// The quarantine of this system: the registry given, the system's file moves, the quarantine
// root under ProgramData, the wall clock, and `log` for its lines.
leftovers::QuarantineSeams system_quarantine_seams(platform::Registry& registry,
                                                   leftovers::DenyCheck& deny,
                                                   std::function<void(const std::string&)> log);

class QuarantineCommands final : public CommandTable {
  public:
    // `proposals`: null takes the items as given (tidewick-cmd, run by the administrator on
    // purpose; the deny-list still applies). `purge_days`: the setting, read at each purge.
    QuarantineCommands(leftovers::QuarantineSeams seams, TaskRunner& tasks,
                       std::shared_ptr<LeftoverProposals> proposals,
                       std::function<std::optional<double>()> purge_days_setting);

    bool dispatch(std::string_view name, const nlohmann::json& args,
                  const Responder& respond) override;

    // Rolls back interrupted removals, then purges quarantines past the set age, at most once
    // per process unless asked again by quarantine_purge. Blocks while a quarantine operation
    // runs.
    void housekeeping();
    // The same as a job that may outlive this table (for a task).
    std::function<void()> housekeeping_job();

    // What the answers carry.
    static nlohmann::ordered_json list_json(const std::vector<leftovers::Manifest>& list);
    static nlohmann::ordered_json outcomes_json(
        const std::vector<leftovers::ItemOutcome>& outcomes);

  private:
    struct Shared {
        Shared(leftovers::QuarantineSeams s, std::shared_ptr<LeftoverProposals> p,
               std::function<std::optional<double>()> days)
            : seams(std::move(s)), proposals(std::move(p)), purge_days_setting(std::move(days)) {}
        leftovers::QuarantineSeams seams;
        std::shared_ptr<LeftoverProposals> proposals;
        std::function<std::optional<double>()> purge_days_setting;
        std::mutex mutex;  // one quarantine operation at a time
        bool housekept = false;
    };
    void run(const Responder& respond, std::function<Answer(Shared&)> job);
    static std::function<void()> housekeeping_of(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    TaskRunner& tasks_;
};

}  // namespace tw::app
