// The settings file's operations on Windows, named here so that the tests can give them a folder
// of their own in place of the roaming folder.
#pragma once

#include <optional>
#include <string>

#include "platform/app_files.h"

namespace tw::platform::win32 {

// Everything below `anchor` (the system's roaming folder in the program) is reached from it one
// folder at a time, each opened as itself: a link, a junction or a mount point below it, or
// anything reached through one (a Unix link under Wine), ends the operation before a byte is
// read or written. See anchor_path for paths elsewhere.
class AnchoredAppFiles final : public AppFiles {
  public:
    explicit AnchoredAppFiles(std::optional<std::string> anchor) : anchor_(std::move(anchor)) {}

    std::optional<std::string> roaming_app_data() override { return anchor_; }
    std::optional<std::string> current_directory() override;
    bool exists(std::string_view path) override;
    Result<std::string> read_text(std::string_view path, std::size_t max_bytes) override;
    std::optional<Error> create_folders(std::string_view folder) override;
    std::optional<Error> replace_file(std::string_view path, std::string_view bytes) override;

  private:
    std::optional<std::string> anchor_;
};

}  // namespace tw::platform::win32
