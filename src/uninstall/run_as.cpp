#include "uninstall/run_as.h"

#include <algorithm>
#include <vector>

#include "text/windows_path.h"

namespace tw::uninstall {

namespace {

namespace rights = platform::rights;

// What lets someone change a file, or what a folder holds: writing or adding, deleting or
// renaming, changing permissions or owner.
constexpr std::uint32_t kChangeRights =
    rights::kAddFile | rights::kAddSubfolder | rights::kWriteExtendedAttributes |
    rights::kDeleteChild | rights::kWriteAttributes | rights::kDelete | rights::kWriteDac |
    rights::kWriteOwner | rights::kGenericAll | rights::kGenericWrite;

// What lets someone replace a folder held by the one above: deleting or renaming what it holds,
// or taking over its permissions. Adding new entries does not (a drive's root lets everyone make
// folders), and deleting a drive's root is impossible.
constexpr std::uint32_t kReplaceBelowRights =
    rights::kDeleteChild | rights::kWriteDac | rights::kWriteOwner | rights::kGenericAll;

std::optional<std::string> untrusted(const std::string& path, platform::FileSystem& files,
                                     std::uint32_t bad, bool effective_only) {
    auto security = files.security(path);
    if (!security) return "the permissions of " + path + " cannot be read";
    const platform::FolderSecurity& s = security.value();
    if (!s.has_access_list) return path + " has no access list";
    if (!platform::is_trusted_account(s.owner)) {
        return path + " belongs to " +
               (s.owner.empty() ? std::string("an unknown account") : s.owner);
    }
    if (const auto* entry = platform::first_untrusted_entry(s, bad, effective_only)) {
        return path + " lets " +
               (entry->sid.empty() ? std::string("an unknown account") : entry->sid) + " change it";
    }
    return std::nullopt;
}

}  // namespace

bool is_per_user_entry(const inventory::Program& program) {
    return std::any_of(
        inventory::kHiveRows.begin(), inventory::kHiveRows.end(), [&](const auto& row) {
            return row.name == program.hive && row.root == platform::RootKey::CurrentUser;
        });
}

std::optional<std::string> writable_by_non_administrators(std::string_view program,
                                                          platform::FileSystem& files) {
    // Judge where the file really is: a link or junction on the way leads elsewhere.
    const std::optional<std::string> final = files.final_path(program);
    std::string path(final ? text::strip_extended_length_marker(*final) : program);
    std::replace(path.begin(), path.end(), '/', '\\');
    if (!text::is_drive_absolute(std::string_view(path))) {
        return path + " is not on a drive of this computer";
    }
    // Its folders are read from the text: a "." or ".." part, or an empty one, would have other
    // folders judged than those the system walks through.
    for (std::size_t start = 3; start <= path.size();) {
        const std::size_t end = std::min(path.find('\\', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return path + " cannot be followed folder by folder";
        }
        start = end + 1;
    }
    if (auto fault = untrusted(path, files, kChangeRights, /*effective_only=*/true)) return fault;
    // The file's folder, with what it passes on to the files it holds, then each folder above
    // it up to the drive's root.
    std::size_t cut = path.rfind('\\');
    bool own_folder = true;
    while (cut != std::string::npos && cut >= 2) {
        const bool root = cut == 2;
        const std::string folder = path.substr(0, root ? 3 : cut);
        std::uint32_t bad = own_folder ? kChangeRights : kReplaceBelowRights;
        if (!own_folder && !root) bad |= rights::kDelete;
        if (auto fault = untrusted(folder, files, bad, /*effective_only=*/!own_folder)) {
            return fault;
        }
        if (root) break;
        own_folder = false;
        cut = path.rfind('\\', cut - 1);
    }
    return std::nullopt;
}

std::optional<std::string> reason_to_run_unelevated(bool per_user_entry, std::string_view program,
                                                    platform::FileSystem& files) {
    if (per_user_entry) return std::string("its entry is the signed-in user's own");
    if (!text::has_path_separator(program)) return std::nullopt;
    return writable_by_non_administrators(program, files);
}

}  // namespace tw::uninstall
