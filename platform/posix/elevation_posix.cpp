#include <unistd.h>

#include "platform/elevation.h"

namespace tw::platform {

// Off Windows, raised rights means running as the superuser.
bool process_is_elevated() {
    return geteuid() == 0;
}

}  // namespace tw::platform
