// The native build removes no per-user data: there is no Windows profile to clean.
#include "platform/user_data.h"

namespace tw::platform {

std::optional<std::string> local_app_data() {
    return std::nullopt;
}

bool is_link(const std::string&) {
    return false;
}

std::vector<std::string> remove_tree(const std::string& folder) {
    return {folder};
}

}  // namespace tw::platform
