#include "app/dispatcher.h"

#include <array>
#include <thread>

#include "app/args.h"
#include "inventory/scan.h"
#include "platform/elevation.h"
#include "size/probe.h"
#include "uninstall/batch.h"

namespace tw::app {

namespace {

using Handler = void (*)(CommandContext&, const CommandArgs&, const Responder&);

void list_programs(CommandContext& context, const CommandArgs& args, const Responder& respond) {
    auto show_system = args.required_bool("showSystem");
    if (!show_system) return respond(Error{show_system.error()});
    const auto programs = inventory::scan_programs(
        context.os.registry,
        show_system.value() ? inventory::ShowSystem::Yes : inventory::ShowSystem::No);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& program : programs) list.push_back(inventory::to_json(program));
    respond(std::move(list));
}

void check_elevated(CommandContext&, const CommandArgs&, const Responder& respond) {
    respond(nlohmann::ordered_json(platform::process_is_elevated()));
}

// Answers at once; the sizes arrive later as events.
void probe_missing_sizes(CommandContext& context, const CommandArgs& args,
                         const Responder& respond) {
    auto items = args.required_probe_items("items");
    if (!items) return respond(Error{items.error()});
    size::start_size_probe(std::move(items.value()), context.probe_gate, context.tasks,
                           context.events, context.os.files);
    respond(nlohmann::ordered_json(nullptr));
}

// Runs the batch on its own thread and answers when the last program has been handled, so the
// thread delivering calls stays free while uninstallers run.
void uninstall_selected(CommandContext& context, const CommandArgs& args,
                        const Responder& respond) {
    auto ids = args.required_string_array("ids");
    if (!ids) return respond(Error{ids.error()});
    EventSink& events = context.events;
    Seams& os = context.os;
    context.tasks.spawn([ids = std::move(ids.value()), &events, &os, respond] {
        try {
            uninstall::BatchSeams seams{os.registry, os.launcher, events,
                                        [](std::chrono::milliseconds pause) {
                                            std::this_thread::sleep_for(pause);
                                        }};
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
}

struct Command {
    std::string_view name;
    Handler handler;
};

constexpr std::array<Command, 4> kCommands{{
    {"list_programs", list_programs},
    {"check_elevated", check_elevated},
    {"probe_missing_sizes", probe_missing_sizes},
    {"uninstall_selected", uninstall_selected},
}};

}  // namespace

bool dispatch(CommandContext& context, std::string_view name, const nlohmann::json& args,
              const Responder& respond) {
    for (const Command& command : kCommands) {
        if (command.name == name) {
            command.handler(context, CommandArgs(name, args), respond);
            return true;
        }
    }
    return false;
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace tw::app
