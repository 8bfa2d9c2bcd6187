// The one question removal asks of the deny-list just before it moves anything: whether an item
// must never be touched, whatever reason the scan gave for it. The finder's deny-list answers it
// in the program; tests give their own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "leftovers/leftover_item.h"

namespace tw::leftovers {

class DenyCheck {
  public:
    virtual ~DenyCheck() = default;
    // Why `item` must stay where it is, or nothing when it may be moved.
    virtual std::optional<std::string> is_denied(const LeftoverItem& item) = 0;
    // The same answers for the items of one removal, with what the check reads from the system
    // (every installed program, the known places) read once, now; nothing when the check reads
    // nothing and is asked as it is.
    virtual std::unique_ptr<DenyCheck> for_one_removal() { return nullptr; }
};

}  // namespace tw::leftovers
