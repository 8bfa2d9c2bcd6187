/*
 * Converts between the view channel's bytes and its messages. Incoming bytes go through
 * LineReader, which holds the unfinished end of a line from one feed to the next; the free
 * functions keep no state. Outgoing messages are JSON values that frame turns into text, closed by
 * the newline feed cuts on.
 */
#include "shell/protocol.h"

namespace tw::shell::protocol {

// The bound is checked before each append, so the pending text cannot outgrow it. A "\r" counts
// too: with a bound of 4, "abcd\r\n" is refused. Lines completed earlier in the same call stay in
// `lines` even when the result is false.
bool LineReader::feed(std::string_view bytes, std::vector<std::string>& lines) {
    while (!bytes.empty()) {
        std::size_t newline = bytes.find('\n');
        std::string_view piece = bytes.substr(0, newline);
        if (pending_.size() + piece.size() > max_) {
            pending_.clear();
            return false;
        }
        pending_.append(piece);
        if (newline == std::string_view::npos) break;
        // Tested on the joined text, because "\r" and "\n" may come in separate calls: "ab\r" then
        // "\nc" gives "ab" and leaves "c" pending.
        if (pending_.ends_with('\r')) pending_.pop_back();
        lines.push_back(std::move(pending_));
        // A moved-from string has no specified content, so it is emptied before the next line.
        pending_.clear();
        bytes.remove_prefix(newline + 1);
    }
    return true;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Unsigned, since a negative char would index before the table; 0xAF gives 10 and 15, "af".
    for (unsigned char byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // The length is not secret (it is fixed); only the bytes are compared without early exit.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Four characters for each group of three bytes, a partial one included: 4 bytes give 6 / 3 *
    // 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16 |
                         static_cast<unsigned char>(bytes[i + 1]) << 8 |
                         static_cast<unsigned char>(bytes[i + 2]);
        text += {kAlphabet[value >> 18], kAlphabet[value >> 12 & 63], kAlphabet[value >> 6 & 63],
                 kAlphabet[value & 63]};
    }
    // One byte left fills two characters, the low bits zero: "M" becomes "TQ==". With nothing
    // left, neither branch runs.
    if (i + 1 == bytes.size()) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        text += {kAlphabet[value >> 18], kAlphabet[value >> 12 & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16 |
                         static_cast<unsigned char>(bytes[i + 1]) << 8;
        text +=
            {kAlphabet[value >> 18], kAlphabet[value >> 12 & 63], kAlphabet[value >> 6 & 63], '='};
    }
    return text;
}

nlohmann::json create_window_message(const WindowConfig& window) {
    // An unset bound is sent as null, so the key is present either way.
    auto size = [](const std::optional<Size>& value) -> nlohmann::json {
        if (!value) return nullptr;
        return {{"width", value->width}, {"height", value->height}};
    };
    return {
        {"type", "create-window"},
        {"window", window.label},
        {"page", window.start_page},
        {"title", window.title},
        {"width", window.size.width},
        {"height", window.size.height},
        {"minSize", size(window.min_size)},
        {"maxSize", size(window.max_size)},
        {"visible", window.visible},
        {"decorations", window.decorations},
        {"resizable", window.resizable},
        {"maximized", window.maximized},
        {"fullscreen", window.fullscreen},
        {"focus", window.focus},
        {"alwaysOnTop", window.always_on_top},
        {"skipTaskbar", window.skip_taskbar},
        {"transparent", window.transparent},
        {"zoomHotkeys", window.zoom_hotkeys},
        {"incognito", window.incognito},
        {"dragDrop", window.drag_drop},
    };
}

std::string frame(const nlohmann::json& message) {
    // Invalid UTF-8 from a caller becomes U+FFFD rather than an exception on the sending thread.
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The compact dump escapes newlines inside strings, so this is the message's only raw one.
    text.push_back('\n');
    return text;
}

std::string frame(const nlohmann::ordered_json& message) {
    std::string text =
        message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text.push_back('\n');
    return text;
}

}  // namespace tw::shell::protocol
