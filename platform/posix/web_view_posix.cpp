/*
 * Refuses to load a web view, whatever the argument, with a fixed error text.
 */
#include "platform/web_view.h"

namespace tw::platform {

Result<std::unique_ptr<WebViewRuntime>> load_system_web_view(const std::string&) {
    return Error{"the system web view exists only on Windows"};
}

}  // namespace tw::platform
