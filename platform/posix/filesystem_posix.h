#pragma once

#include "platform/filesystem.h"

namespace tw::platform::posix {

// The file system of a POSIX host, for the native build: the walk follows the same rules as on
// Windows, with a symbolic link standing for a name-surrogate reparse point.
class PosixFileSystem final : public FileSystem {
  public:
    PathKind probe_path(std::string_view path) override;
    bool is_directory(std::string_view path) override;
    std::optional<std::string> final_path(std::string_view path) override;
    std::optional<DirectoryId> directory_id(std::string_view path) override;
    bool list_directory(std::string_view directory, DirectoryVisitor& visitor) override;
};

}  // namespace tw::platform::posix
