// Starting a long-lived helper program (the view host) that runs beside ours: not waited for,
// given extra environment variables on top of our own, and stoppable.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tw::platform {

struct ChildRequest {
    std::string program;  // a full path
    std::vector<std::string> args;
    // Set in the child's environment only; overrides inherited variables of the same name.
    std::vector<std::pair<std::string, std::string>> extra_environment;
};

class ChildProcess {
  public:
    virtual ~ChildProcess() = default;
    virtual bool running() = 0;
    // Ends the child if it still runs and reaps it.
    virtual void terminate() = 0;
};

Result<std::unique_ptr<ChildProcess>> start_child(const ChildRequest& request);

}  // namespace tw::platform
