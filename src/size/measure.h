// Summing the logical sizes of the files below a folder.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/filesystem.h"

namespace tw::size {

// A walk stops counting after this many files, which bounds the time one folder can take.
inline constexpr std::uint64_t kMaxFilesPerFolder = 400'000;

enum class EntryAction { Skip, Enter, Count };

// What the walk does with one entry, from its attributes alone. A folder that is a reparse point
// is never entered, and a file that is a link (a name-surrogate tag, or Wine's tag 0 for a Unix
// link) is not counted, so nothing outside the folder is counted and no cycle is followed.
// Other file reparse points (cloud placeholders, deduplicated files) are ordinary files.
EntryAction classify_entry(std::uint32_t attributes, std::uint32_t reparse_tag);

// The total of a walk: a saturating byte sum and a file count with its limit.
class SizeTally {
  public:
    explicit SizeTally(std::uint64_t max_files = kMaxFilesPerFolder) : max_files_(max_files) {}
    // Adds one file; false once the limit is reached and the walk must end.
    bool add_file(std::uint64_t bytes);
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t files() const { return files_; }

  private:
    std::uint64_t max_files_;
    std::uint64_t bytes_ = 0;
    std::uint64_t files_ = 0;
};

// The byte total of every file below `folder`, walked with an explicit stack. Folders that cannot
// be listed are skipped. Never fails.
std::uint64_t measure_folder(platform::FileSystem& fs, std::string_view folder);

}  // namespace tw::size
