// The view channel's wire format: newline-delimited JSON objects, each with a "type". The
// messages and their fields are listed in shell/README.md.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_config.h"

namespace tw::shell::protocol {

// 2: the handshake of shell/handshake.h, in which the secret no longer travels.
inline constexpr int kVersion = 2;
// An asset travels in one message, Base64-encoded, so the bound is generous.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;
inline constexpr std::size_t kSecretBytes = 32;
// The view host finds the channel in these variables of its environment.
inline constexpr const char* kPortVariable = "TIDEWICK_VIEW_PORT";
inline constexpr const char* kSecretVariable = "TIDEWICK_VIEW_SECRET";

// Cuts a byte stream into lines without their "\n" (a "\r" before it goes too).
class LineReader {
  public:
    explicit LineReader(std::size_t max_line_bytes) : max_(max_line_bytes) {}

    // Appends bytes and moves every completed line to `lines`. False once a line, finished or
    // not, is longer than the bound; the reader is then useless.
    bool feed(std::string_view bytes, std::vector<std::string>& lines);
    // A new bound for the lines to come (and the one in progress).
    void set_limit(std::size_t max_line_bytes) { max_ = max_line_bytes; }

  private:
    std::size_t max_;
    std::string pending_;
};

std::string to_hex(std::string_view bytes);
// Takes the same time whatever the contents, so a wrong secret reveals nothing of the right one.
bool constant_time_equal(std::string_view a, std::string_view b);
std::string base64_encode(std::string_view bytes);

// The "create-window" message for a configured window.
nlohmann::json create_window_message(const WindowConfig& window);

// One message as it goes on the wire, "\n" included.
std::string frame(const nlohmann::json& message);
// The same for a message whose members keep their order (answers and events).
std::string frame(const nlohmann::ordered_json& message);

}  // namespace tw::shell::protocol
