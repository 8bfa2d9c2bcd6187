// The Task Scheduler task that starts a program at the user's logon, as the XML document the
// scheduler registers, and the account a registered task's document names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

struct LogonTaskSpec {
    std::string user;         // the account, as a security identifier ("S-1-5-21-…")
    std::string command;      // what the action runs: the quoted executable path
    std::string description;  // shown in the Task Scheduler
};

// A version 1.2 task: one logon trigger for `user`, run as `user` with the highest rights the
// account has (elevated for an administrator, without a prompt), started as soon as possible
// when the logon was missed, never stopped for time or battery, one copy at a time, at normal
// priority (a task's default is below normal), and one action that runs `command` without
// arguments. `user` is also written as the author: a scheduler that keeps no principal still
// tells whose task it is.
std::string logon_task_xml(const LogonTaskSpec& spec);

// The account a registered task's document names: its principal's user, or else its author.
// Nothing when it names neither.
std::optional<std::string> logon_task_account(std::string_view xml);

}  // namespace tw::platform
