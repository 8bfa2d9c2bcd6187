// Calls one command through a command table and records how it was answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "core/task_runner.h"

namespace tw::testing {

struct CallRecord {
    bool handled = false;  // whether the table knew the command
    int answers = 0;       // a command answers exactly once; more is a fault the tests catch
    std::optional<nlohmann::ordered_json> ok;
    std::optional<std::string> error;
};

// Runs `name` with `args_json`. With `tasks`, waits for every background task first, so an
// answer given later from another thread is in the record.
inline CallRecord call_command(CommandTable& table, std::string_view name,
                               const std::string& args_json, TaskRunner* tasks = nullptr) {
    auto record = std::make_shared<CallRecord>();
    record->handled = table.dispatch(name, nlohmann::json::parse(args_json), [record](Answer a) {
        ++record->answers;
        if (a.ok()) {
            record->ok = a.value();
        } else {
            record->error = a.error();
        }
    });
    if (tasks != nullptr) tasks->wait_all();
    return *record;
}

}  // namespace tw::testing
