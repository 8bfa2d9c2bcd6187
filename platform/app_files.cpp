#include "platform/app_files.h"

#include "text/windows_path.h"

namespace tw::platform {

std::string join_path(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (!joined.empty() && !text::is_path_separator(joined.back())) joined += kPathSeparator;
    joined += name;
    return joined;
}

std::string parent_folder(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (text::is_path_separator(path[i - 1])) return std::string(path.substr(0, i - 1));
    }
    return {};
}

}  // namespace tw::platform
