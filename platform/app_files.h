// The few file operations a small per-user settings file needs: where per-user configuration
// lives, whole-file reading, and a whole-file replacement that never leaves half a file behind.
// Paths cross the seam as UTF-8 text in the platform's own spelling.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A path split where trust ends: `base` is a folder the system named, taken wherever it leads;
// `names` are the folders below it and, last, the entry itself, each of which is opened as itself
// and never through a link.
struct AnchoredPath {
    std::string base;
    std::vector<std::string> names;
    bool below_anchor = false;  // split below the anchor, not below the entry's own parent

    bool operator==(const AnchoredPath&) const = default;
};

// `path` split below `anchor` when it lies below it (compared without regard to ASCII case, up
// to a separator), else below its own parent folder, so that at least the entry itself is
// guarded. Nothing when a name below the split is empty, "." or "..", which could lead back out
// of the base, or when the path has no parent folder at all.
std::optional<AnchoredPath> anchor_path(const std::optional<std::string>& anchor,
                                        std::string_view path);

// How many random bytes a temporary name takes.
inline constexpr std::size_t kTemporaryNameRandomBytes = 16;
// The temporary name a file is written under before it replaces `name`: the name, ".tmp-" and
// the random bytes in lower-case hex, so that nobody can plant something under it beforehand.
std::string temporary_file_name(std::string_view name, std::string_view random_bytes);

// The reason a file longer than read_text's bound is not read.
std::string file_too_large_reason(std::size_t max_bytes);

class AppFiles {
  public:
    virtual ~AppFiles() = default;

    // The per-user roaming application-data folder; nothing when the system will not say.
    virtual std::optional<std::string> roaming_app_data() = 0;
    virtual std::optional<std::string> current_directory() = 0;
    // Whether the metadata of `path` can be read (it exists).
    virtual bool exists(std::string_view path) = 0;
    // The whole file as UTF-8 text. Fails when it cannot be read, names a folder, is longer than
    // `max_bytes` (with file_too_large_reason) or is not valid UTF-8. The Windows files refuse a
    // file that is a link or a second name of another file, or is reached through a link below
    // the roaming folder (see anchor_path).
    virtual Result<std::string> read_text(std::string_view path, std::size_t max_bytes) = 0;
    // Creates `folder` and every missing folder above it. Nothing on success.
    virtual std::optional<Error> create_folders(std::string_view folder) = 0;
    // Makes `bytes` the file's whole content: written to a new temporary file of an unpredictable
    // name (temporary_file_name) in the same folder, flushed, then moved over `path` in one step.
    // Nothing on success. The Windows files refuse, before writing anything, when a folder below
    // the roaming folder is a link or reached through one, and when `path` is a link or a second
    // name of another file.
    virtual std::optional<Error> replace_file(std::string_view path, std::string_view bytes) = 0;
};

// The system's own.
AppFiles& system_app_files();

}  // namespace tw::platform
