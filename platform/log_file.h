// What a log collected from many computers needs of the system: the computer's name, and a file
// that lines are appended to whole.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw::platform {

// The computer's own name as the system knows it, never taken from the environment; empty when
// the system will not say.
std::string computer_name();

// A file opened for appending only. Each append is one write at the file's end, so lines from
// several processes writing the same file (a share many computers log to) do not interleave.
class AppendFile {
  public:
    virtual ~AppendFile() = default;
    virtual std::optional<Error> append(std::string_view bytes) = 0;
};

// Opens `path` for appending, creating it if it is not there. Refuses anything but a plain file
// of its own: a directory, a link or reparse point, or a second name (hard link) of another
// file. Whoever could plant one where an administrator logs would make the program write into a
// file of their choosing.
Result<std::unique_ptr<AppendFile>> open_append_file(const std::string& path);

}  // namespace tw::platform
