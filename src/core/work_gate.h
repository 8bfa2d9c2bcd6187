// Where long work (an uninstall batch) asks to start. Something that must not overlap it, such as
// an update about to replace and end the program, may hold the gate closed meanwhile.
#pragma once

#include <optional>

#include "core/result.h"

namespace tw {

class WorkGate {
  public:
    virtual ~WorkGate() = default;
    // Admits one piece of work, or says why it may not start now. Admitted work is ended with
    // end_work(), once, from any thread.
    virtual std::optional<Error> begin_work() = 0;
    virtual void end_work() = 0;
};

}  // namespace tw
