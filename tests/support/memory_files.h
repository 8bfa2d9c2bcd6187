// An in-memory file system with Windows path rules (backslashes, ASCII letter case ignored,
// links and junctions followed by the path queries but listed as reparse points), for tests of
// the folder guards, the walk and the size probe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem.h"

namespace tw::testing {

class MemoryFileSystem final : public platform::FileSystem {
  public:
    struct Entry {
        std::string name;
        platform::EntryInfo info;
    };
    struct Folder {
        std::string path;  // as first written: what final_path reports
        std::vector<Entry> entries;
        // Files the listing makes up on the fly after `entries`, so a test can hold a folder of
        // very many files without storing them.
        std::uint64_t generated_files = 0;
        std::uint64_t generated_file_size = 0;
        bool unlistable = false;
    };

    // Creates the folder and every missing folder above it (each listed in its parent).
    Folder& folder(std::string_view path);
    // Creates a file, and its folders.
    void file(std::string_view path, std::uint64_t size, std::uint32_t extra_attributes = 0,
              std::uint32_t reparse_tag = 0);
    // Creates an entry at `path` with the given attributes and tag whose path queries lead to
    // `target` (a junction, a symbolic link, or Wine's tag-0 view of a Unix link).
    void link(std::string_view path, std::string_view target,
              std::uint32_t tag = platform::kTagMountPoint,
              std::uint32_t attributes = platform::kAttrDirectory | platform::kAttrReparsePoint);

    // Sets the last-write time the listing reports for the file or folder at `path`.
    void set_last_write(std::string_view path, std::uint64_t file_time);

    // Every path the queries were asked about, in order.
    std::vector<std::string> asked() const;

    // Called with the folder's path before each listing; a test may block in it.
    std::function<void(std::string_view)> on_list;
    std::atomic<int> listings{0};

    platform::PathKind probe_path(std::string_view path) override;
    bool is_directory(std::string_view path) override;
    std::optional<std::string> final_path(std::string_view path) override;
    std::optional<platform::DirectoryId> directory_id(std::string_view path) override;
    bool list_directory(std::string_view directory, platform::DirectoryVisitor& visitor) override;

  private:
    static std::string key_of(std::string_view path);
    // The key after following links, or empty when no folder is there.
    std::string resolve(std::string_view path) const;
    void add_entry(std::string_view path, Entry entry);

    std::map<std::string, Folder> folders_;
    std::map<std::string, std::uint64_t> folder_ids_;
    std::map<std::string, std::string> links_;  // key of the link -> key of its target
    mutable std::mutex asked_mutex_;
    mutable std::vector<std::string> asked_;
};

// A file system with nothing in it, for tests that need the seam but never use it.
MemoryFileSystem& empty_file_system();

}  // namespace tw::testing
