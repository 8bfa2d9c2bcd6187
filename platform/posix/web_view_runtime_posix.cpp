#include "platform/web_view_runtime.h"

namespace tw::platform {

// A native build is never a Windows program running under Wine.
bool running_under_wine() {
    return false;
}

}  // namespace tw::platform
