#include "core/json_read.h"

namespace tw {

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character, whatever it is, cannot end the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > max_depth) return false;
                break;
            case ']':
            case '}':
                // A stray closing bracket is the parser's to refuse; it never lowers the count
                // below the top level.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

std::string json_depth_error(std::size_t max_depth) {
    return "is nested deeper than " + std::to_string(max_depth) + " levels";
}

}  // namespace tw
