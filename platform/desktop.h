// Two things a desktop program asks of the system: to be the only running copy of itself, and
// to hand a link to whatever the user has chosen to open such links.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tw::platform {

// Held by the running instance for its whole life.
class SingleInstance {
  public:
    virtual ~SingleInstance() = default;
};

struct SingleInstanceClaim {
    // Set when this process is the first: keep it alive.
    std::unique_ptr<SingleInstance> guard;
    // True when another instance runs and has been told about this launch.
    bool already_running = false;
    // When another instance runs: its process (0 when it could not be told), and whether it was
    // allowed to bring its window to the front. A process in the background may not take the
    // foreground by itself; this launch, which the user just started, lets it before handing
    // over.
    std::uint32_t running_process = 0;
    bool foreground_allowed = false;
};

// Claims the name for this process. When another process holds it, that process is allowed to
// take the foreground, then sent this launch's arguments and working folder, and
// `on_second_launch` runs there, on the thread that made its claim (which must run a message
// loop). Fails only when neither can be done. When the guard itself cannot be had (its name
// held by another user's object), this process counts as the first, with a diagnostics line.
Result<SingleInstanceClaim> claim_single_instance(
    std::string_view name, const std::vector<std::string>& args,
    std::function<void(std::vector<std::string> args, std::string working_folder)>
        on_second_launch);

// Whether `url` is a link the system's default handler may be given: http:, https:, mailto:
// or tel:, compared without regard to ASCII case.
bool is_external_link(std::string_view url);

// Opens `url` in the user's default handler for its scheme. Refuses anything but an external
// link.
std::optional<Error> open_external_link(const std::string& url);

}  // namespace tw::platform
