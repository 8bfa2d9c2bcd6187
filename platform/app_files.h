// The few file operations a small per-user settings file needs: where per-user configuration
// lives, whole-file reading, and a whole-file replacement that never leaves half a file behind.
// Paths cross the seam as UTF-8 text in the platform's own spelling.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// `folder` joined with `name`, with one separator between them.
std::string join_path(std::string_view folder, std::string_view name);
// Everything before the last separator of `path`; empty when it has none.
std::string parent_folder(std::string_view path);

class AppFiles {
  public:
    virtual ~AppFiles() = default;

    // The per-user roaming application-data folder; nothing when the system will not say.
    virtual std::optional<std::string> roaming_app_data() = 0;
    virtual std::optional<std::string> current_directory() = 0;
    // Whether the metadata of `path` can be read (it exists).
    virtual bool exists(std::string_view path) = 0;
    // The whole file as UTF-8 text. Fails when it cannot be read, names a folder or is not
    // valid UTF-8.
    virtual Result<std::string> read_text(std::string_view path) = 0;
    // Creates `folder` and every missing folder above it. Nothing on success.
    virtual std::optional<Error> create_folders(std::string_view folder) = 0;
    // Makes `bytes` the file's whole content: written to a temporary file in the same folder,
    // flushed, then moved over `path` in one step. Nothing on success.
    virtual std::optional<Error> replace_file(std::string_view path, std::string_view bytes) = 0;
};

// The system's own.
AppFiles& system_app_files();

}  // namespace tw::platform
