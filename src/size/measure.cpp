#include "size/measure.h"

#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tw::size {

using platform::DirectoryId;
using platform::EntryInfo;
using platform::Visit;

EntryAction classify_entry(std::uint32_t attributes, std::uint32_t reparse_tag) {
    // The tag means something only on a reparse point.
    if ((attributes & platform::kAttrReparsePoint) != 0 &&
        (reparse_tag & platform::kTagNameSurrogateBit) != 0) {
        return EntryAction::Skip;
    }
    return (attributes & platform::kAttrDirectory) != 0 ? EntryAction::Enter : EntryAction::Count;
}

bool SizeTally::add_file(std::uint64_t bytes) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    bytes_ = bytes > kMax - bytes_ ? kMax : bytes_ + bytes;
    ++files_;
    return files_ < max_files_;
}

namespace {

// One walk: the stack of folders still to list, the tally, and the folders entered through a
// reparse point.
//
// A link or junction is never followed. Some reparse points without the name-surrogate mark
// still lead elsewhere, though: Wine shows a Unix symbolic link to a folder as a reparse point
// with tag 0. Such a folder is entered only if the folder it ends at has not been entered yet in
// this walk (the walked folder itself counts as entered), and not at all when that cannot be
// told. Ordinary folders cannot form a cycle, so only these need the extra lookup, and the walk
// stays finite however such links point.
class Walk final : public platform::DirectoryVisitor {
  public:
    Walk(platform::FileSystem& fs, std::uint64_t max_files) : fs_(fs), tally_(max_files) {}

    std::uint64_t run(std::string_view folder) {
        if (const auto id = fs_.directory_id(folder)) entered_.insert(*id);
        stack_.emplace_back(folder);
        while (!stack_.empty() && !stopped_) {
            const std::string current = std::move(stack_.back());
            stack_.pop_back();
            fs_.list_directory(current, *this);  // a folder that cannot be listed adds nothing
        }
        return tally_.bytes();
    }

    Visit on_entry(const EntryInfo& info) override {
        switch (classify_entry(info.attributes, info.reparse_tag)) {
            case EntryAction::Skip:
                return Visit::Next;
            case EntryAction::Enter:
                return Visit::Enter;
            case EntryAction::Count:
                break;
        }
        if (tally_.add_file(info.size)) return Visit::Next;
        stopped_ = true;
        return Visit::Stop;
    }

    void on_subdirectory(std::string path, const EntryInfo& info) override {
        if ((info.attributes & platform::kAttrReparsePoint) != 0) {
            const std::optional<DirectoryId> id = fs_.directory_id(path);
            if (!id || !entered_.insert(*id).second) return;
        }
        stack_.push_back(std::move(path));
    }

  private:
    platform::FileSystem& fs_;
    SizeTally tally_;
    std::vector<std::string> stack_;
    std::set<DirectoryId> entered_;
    bool stopped_ = false;
};

}  // namespace

std::uint64_t measure_folder(platform::FileSystem& fs, std::string_view folder) {
    Walk walk(fs, kMaxFilesPerFolder);
    return walk.run(folder);
}

}  // namespace tw::size
