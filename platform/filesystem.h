// The file system as the size probe sees it: a few read-only questions about folders, and a
// directory listing that hands over each entry's attributes exactly as the listing reports them.
// Paths cross the seam as UTF-8 text in the platform's own spelling.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/folder_security.h"

namespace tw::platform {

// Attribute bits and reparse tags by their Win32 values. The POSIX implementation describes its
// entries in the same terms (a symbolic link is a reparse point with the symbolic-link tag).
inline constexpr std::uint32_t kAttrHidden = 0x2;
inline constexpr std::uint32_t kAttrSystem = 0x4;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;
inline constexpr std::uint32_t kAttrOffline = 0x1000;
inline constexpr std::uint32_t kAttrRecallOnDataAccess = 0x400000;

inline constexpr std::uint32_t kTagMountPoint = 0xA0000003;  // junctions and volume mounts
inline constexpr std::uint32_t kTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kTagCloud = 0x9000001A;  // cloud-file placeholders
inline constexpr std::uint32_t kTagDedup = 0x80000013;
// Set in the tags of reparse points that stand for another name (links, junctions).
inline constexpr std::uint32_t kTagNameSurrogateBit = 0x20000000;

// One entry of a listing, read without following links. `reparse_tag` means something only
// when `attributes` holds kAttrReparsePoint. `size` is the logical length in bytes.
struct EntryInfo {
    std::uint32_t attributes = 0;
    std::uint32_t reparse_tag = 0;
    std::uint64_t size = 0;
    // When the entry was last written, in 100-nanosecond steps since 1601-01-01 UTC (the
    // system's file-time scale); 0 when the listing does not say.
    std::uint64_t last_write = 0;
};

// The current time on the file-time scale of EntryInfo::last_write.
std::uint64_t file_time_now();

// Which folder a path ends at, after links: equal ids are the same folder.
struct DirectoryId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    auto operator<=>(const DirectoryId&) const = default;
};

// What a path names, links followed.
enum class PathKind {
    RegularFile,
    Directory,
    NotFound,
    // The drive or network share that should hold the path cannot be reached.
    VolumeUnavailable,
    // The system would not say (access denied, sharing violation...): nothing can be concluded.
    Unknown,
    // The text cannot name a file at all (an invalid name or path): it was not read as meant.
    InvalidName,
};

enum class Visit { Next, Enter, Stop };

// Receives the entries of one listing, in the order the system returns them.
class DirectoryVisitor {
  public:
    virtual ~DirectoryVisitor() = default;
    // Next goes on; Stop ends the listing; Enter asks for the entry's full path, which the
    // listing then hands to on_subdirectory before going on. Building that path is the only
    // per-entry cost beyond the listing itself, so it is paid for folders only.
    virtual Visit on_entry(const EntryInfo& info) = 0;
    virtual void on_subdirectory(std::string path, const EntryInfo& info) = 0;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // What `path` names, following links. The uninstall engine asks this before it starts an
    // uninstaller, to tell a missing one from one it cannot see.
    virtual PathKind probe_path(std::string_view path) = 0;
    // Whether `path` names an existing directory, following links.
    virtual bool is_directory(std::string_view path) = 0;
    // The final path of `path` as the file system reports it (links and junctions resolved,
    // relative parts gone), or nothing when it cannot be had. It may carry the system's
    // extended-length marker.
    virtual std::optional<std::string> final_path(std::string_view path) = 0;
    // Which folder `path` ends at, following links; nothing when it cannot be told.
    virtual std::optional<DirectoryId> directory_id(std::string_view path) = 0;
    // Lists the entries of `directory` (never . and ..). False when it cannot be listed at all.
    virtual bool list_directory(std::string_view directory, DirectoryVisitor& visitor) = 0;
    // The owner and access list of the file or folder `path`, links followed; an error when they
    // cannot be read. The uninstall engine asks it who else could change an uninstaller.
    virtual Result<FolderSecurity> security(std::string_view path) {
        return Error{"the permissions of " + std::string(path) + " cannot be read here"};
    }
};

}  // namespace tw::platform
