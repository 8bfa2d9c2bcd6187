#include "size/measure.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tw::size {

using platform::EntryInfo;
using platform::Visit;

EntryAction classify_entry(std::uint32_t attributes, std::uint32_t reparse_tag) {
    const bool directory = (attributes & platform::kAttrDirectory) != 0;
    if ((attributes & platform::kAttrReparsePoint) != 0) {
        // A folder that is a reparse point is never entered: whatever it leads to (a link, a
        // junction, a mounted volume, or a Unix link that Wine shows with tag 0) lies outside
        // the folder being measured, or is counted where it really is.
        if (directory) return EntryAction::Skip;
        // Links to files add nothing either; Wine's tag 0 is such a link. Other file reparse
        // points (cloud placeholders, deduplicated files) are the program's files.
        if (reparse_tag == 0 || (reparse_tag & platform::kTagNameSurrogateBit) != 0) {
            return EntryAction::Skip;
        }
    }
    return directory ? EntryAction::Enter : EntryAction::Count;
}

bool SizeTally::add_file(std::uint64_t bytes) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    bytes_ = bytes > kMax - bytes_ ? kMax : bytes_ + bytes;
    ++files_;
    return files_ < max_files_;
}

namespace {

// One walk: the stack of folders still to list, and the tally. Reparse points are never
// entered, so ordinary folders are all there is to walk and no cycle can form.
class Walk final : public platform::DirectoryVisitor {
  public:
    Walk(platform::FileSystem& fs, std::uint64_t max_files) : fs_(fs), tally_(max_files) {}

    std::uint64_t run(std::string_view folder) {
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

    void on_subdirectory(std::string path, const EntryInfo&) override {
        stack_.push_back(std::move(path));
    }

  private:
    platform::FileSystem& fs_;
    SizeTally tally_;
    std::vector<std::string> stack_;
    bool stopped_ = false;
};

}  // namespace

std::uint64_t measure_folder(platform::FileSystem& fs, std::string_view folder) {
    Walk walk(fs, kMaxFilesPerFolder);
    return walk.run(folder);
}

}  // namespace tw::size
