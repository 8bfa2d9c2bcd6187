// The command line for many computers at once: choosing programs by what they are rather than by
// their registry ids (which differ from PC to PC), the plan an uninstall would carry out, and the
// exit codes deployment tools act on. Pure rules; tidewick-cmd supplies the registry and the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "inventory/program.h"
#include "uninstall/uninstall.h"

namespace tw::app::fleet {

// Every JSON line the plain verbs print carries this, so that scripts can tell what they read.
inline constexpr int kSchema = 1;

// Exit codes, following the installers' own conventions where one exists.
inline constexpr int kExitDone = 0;         // all removed, or none was there
inline constexpr int kExitFailed = 1;       // at least one program was not removed
inline constexpr int kExitUsage = 2;        // the command line is wrong
inline constexpr int kExitNotElevated = 5;  // an uninstall needs administrator rights
inline constexpr int kExitRebootRequired = 3010;
inline constexpr int kExitInstallerBusy = 1618;  // another installation ran; retry later

// `pattern` against `text`, ignoring letter case (Unicode lowercase mapping): `*` stands for any
// run of characters, `?` for exactly one character (one code point), everything else for itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

// A version made only of numbers separated by dots ("10.0.19041"), surrounding white space
// allowed; nothing for anything else ("2.0.0-beta", "", "1..2").
std::optional<std::vector<std::string>> numeric_version(std::string_view text);
// Compares two numeric versions number by number, missing numbers counting as 0 (1.2 == 1.2.0),
// of any length: negative, zero or positive.
int compare_versions(const std::vector<std::string>& a, const std::vector<std::string>& b);

enum class Scope { Machine, User };

// What chooses programs; every selector given must hold.
struct Selectors {
    std::optional<std::string> name;       // wildcard pattern on the display name
    std::optional<std::string> publisher;  // wildcard pattern on the publisher
    std::optional<std::vector<std::string>> version_below;
    std::optional<std::vector<std::string>> version_at_least;
    std::optional<std::string> product_code;  // braced, as given
    std::optional<std::string> id;
    std::optional<Scope> scope;

    // Whether anything other than the scope narrows the choice.
    bool names_programs() const;
};

bool matches(const Selectors& selectors, const inventory::Program& program);

// The selectors as they would be written on the command line, for messages.
std::string describe(const Selectors& selectors);

// The options of `list` and `uninstall`.
struct ListOptions {
    bool csv = false;
    bool all = false;  // system components too
    Selectors selectors;
};
struct UninstallOptions {
    Selectors selectors;
    bool dry_run = false;
    std::optional<double> timeout_minutes;
    std::optional<std::string> log;
    std::optional<int> installer_wait_seconds;
    // --leftovers certain: after each program removed, its leftovers the scan is certain of are
    // moved into a quarantine. Off: nothing is scanned or removed.
    bool leftovers_certain = false;
};
// `args` are those after the verb; an error is a usage error's text.
Result<ListOptions> parse_list(const std::vector<std::string>& args);
Result<UninstallOptions> parse_uninstall(const std::vector<std::string>& args);

// MIN of --timeout: a plain decimal number of minutes above zero, at most a week.
std::optional<double> timeout_minutes(std::string_view text);

// One matched program and what an uninstall does with it.
struct PlanEntry {
    enum class Action {
        Run,          // its uninstaller is started: `command`
        RemoveEntry,  // its uninstaller is gone: the leftover entry is deleted
        Skip,         // never started: `code` says why
    };
    inventory::Program program;
    Action action = Action::Skip;
    std::optional<std::string> command;
    std::string code;  // of a skipped one: "skipped_protected" or "failed" (not understood)
    std::string message;
};

// What `uninstall_program` would do with one program (tests pass a table).
using Planner = std::function<uninstall::PlannedRemoval(const inventory::Program&)>;

// The programs the selectors match, in the order given, each with its action: protected entries
// and system components are skipped, whatever selected them; one whose uninstall command cannot be
// understood is skipped as failed.
std::vector<PlanEntry> make_plan(const std::vector<inventory::Program>& programs,
                                 const Selectors& selectors, const Planner& planner);

// The exit code for the programs' final codes: any program not removed (failed,
// still_installed, timed_out, skipped) 1; else another installation in the way 1618; else a
// reboot due 3010; else 0 (removed, already_absent and skipped_protected all count as done).
int exit_code_for(const std::vector<std::string>& codes);

// The lines the verbs print.
nlohmann::ordered_json plan_line(const PlanEntry& entry);
nlohmann::ordered_json result_line(std::string_view id, std::string_view display_name,
                                   std::string_view code, std::string_view message,
                                   std::optional<std::int32_t> exit_code);
// `codes`: the final code of every matched program.
nlohmann::ordered_json summary_line(const std::vector<std::string>& codes, bool dry_run);

// A log line: `line` with the time (UTC, ISO 8601 to the second) and the computer's name first.
nlohmann::ordered_json log_line(const nlohmann::ordered_json& line, std::int64_t unix_seconds,
                                std::string_view computer);

}  // namespace tw::app::fleet
