/*
 * Answers path questions and lists folders through POSIX calls, giving the results in the
 * attributes and timestamps of the FileSystem interface. The path queries follow symbolic links,
 * while a listing looks at each entry itself and reports a link as a link. The visitor steers a
 * listing: its answer to an entry ends the loop, moves on, or asks for the child's path as well.
 * Going down into that child is left to the visitor.
 */
#include "platform/posix/filesystem_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

namespace tw::platform::posix {

namespace {

// Closes a directory stream on every path out of a listing.
class UniqueDir {
  public:
    explicit UniqueDir(DIR* dir) : dir_(dir) {}
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;
    // The source is left null, so the stream is closed once, by whichever object holds it last.
    UniqueDir(UniqueDir&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    ~UniqueDir() {
        if (dir_ != nullptr) closedir(dir_);
    }
    DIR* get() const { return dir_; }

  private:
    DIR* dir_;
};

// Seconds between 1601-01-01 and 1970-01-01, the two clocks' starting points.
constexpr std::uint64_t kFileTimeEpochSeconds = 11644473600ULL;

// Counts steps of 100 nanoseconds since 1601: 1 second and 250 ns after 1970 gives (1 +
// 11644473600) * 10000000 + 2. Earlier times than 1970 give 0, as a negative count would wrap
// around in the unsigned cast.
std::uint64_t to_file_time(const struct timespec& at) {
    if (at.tv_sec < 0) return 0;
    return (static_cast<std::uint64_t>(at.tv_sec) + kFileTimeEpochSeconds) * 10000000ULL +
           static_cast<std::uint64_t>(at.tv_nsec) / 100;
}

// Needs data taken without following links, or the link branch could not be reached.
EntryInfo describe(const struct stat& st) {
    EntryInfo info;
    if (S_ISLNK(st.st_mode)) {
        info.attributes = kAttrReparsePoint;
        info.reparse_tag = kTagSymlink;
    } else if (S_ISDIR(st.st_mode)) {
        info.attributes = kAttrDirectory;
    } else {
        info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    info.last_write = to_file_time(st.st_mtim);
    return info;
}

bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

PathKind PosixFileSystem::probe_path(std::string_view path) {
    struct stat st {};
    if (stat(std::string(path).c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::RegularFile;
    }
    // These errors mean that the path leads to nothing; others, such as a denied folder on the
    // way, leave the question open.
    return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? PathKind::NotFound
                                                                        : PathKind::Unknown;
}

bool PosixFileSystem::is_directory(std::string_view path) {
    struct stat st {};
    return stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> PosixFileSystem::final_path(std::string_view path) {
    // Given no buffer, realpath allocates the result with malloc, hence the deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(
        realpath(std::string(path).c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<DirectoryId> PosixFileSystem::directory_id(std::string_view path) {
    struct stat st {};
    if (stat(std::string(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    // Inode numbers are unique only within one device, so the pair is needed.
    return DirectoryId{static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino)};
}

bool PosixFileSystem::list_directory(std::string_view directory, DirectoryVisitor& visitor) {
    const std::string dir_path(directory);
    const int fd = open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* raw = fdopendir(fd);
    if (raw == nullptr) {
        // fdopendir takes over the descriptor only when it succeeds; from then on closedir closes
        // it.
        close(fd);
        return false;
    }
    UniqueDir dir(raw);
    const bool needs_separator = !dir_path.empty() && dir_path.back() != '/';

    while (const dirent* entry = readdir(dir.get())) {
        if (is_dot_or_dotdot(entry->d_name)) continue;
        EntryInfo info;
        // The listing's own type spares a stat call for folders and links, whose size is not
        // counted; files need one for their length.
        if (entry->d_type == DT_DIR) {
            info.attributes = kAttrDirectory;
        } else if (entry->d_type == DT_LNK) {
            info.attributes = kAttrReparsePoint;
            info.reparse_tag = kTagSymlink;
        } else {
            // Entries of unknown type land here too, and describe sorts them by mode. One that
            // vanished since it was read is skipped.
            struct stat st {};
            if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            info = describe(st);
        }
        const Visit visit = visitor.on_entry(info);
        // Stopping early still returns true; false means the folder could not be opened.
        if (visit == Visit::Stop) break;
        if (visit == Visit::Enter) {
            std::string child = dir_path;
            if (needs_separator) child += '/';
            child += entry->d_name;
            visitor.on_subdirectory(std::move(child), info);
        }
    }
    return true;
}

}  // namespace tw::platform::posix
