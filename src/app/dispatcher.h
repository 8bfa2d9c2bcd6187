// The commands the page may call. Each call is a name and a JSON object of arguments, answered
// exactly once with a JSON value or an error text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/host.h"
#include "core/result.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace tw::app {

using Answer = Result<nlohmann::ordered_json>;
// Called exactly once per call, possibly later and from another thread.
using Responder = std::function<void(Answer)>;

// The operating-system seams command bodies use: real ones in the program, doubles in tests.
struct Seams {
    platform::Registry& registry;
    platform::FileSystem& files;
    platform::Launcher& launcher;
};

// Everything a command body may reach: the page's event channel, the runner for blocking work,
// the shared states and the operating-system seams.
struct CommandContext {
    EventSink& events;
    TaskRunner& tasks;
    std::shared_ptr<SizeProbeGate> probe_gate;
    Seams& os;
};

// Decodes the arguments and runs the command. Returns false, without answering, when `name` is
// not one of this program's commands; the shell then answers with command_not_found().
bool dispatch(CommandContext& context, std::string_view name, const nlohmann::json& args,
              const Responder& respond);

std::string command_not_found(std::string_view name);

}  // namespace tw::app
