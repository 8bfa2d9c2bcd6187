#pragma once

namespace tw::platform {

// Whether this process runs with raised rights. Never fails: anything that cannot be asked
// counts as not elevated.
bool process_is_elevated();

}  // namespace tw::platform
