/*
 * Provides a folder for one update download, and clears the downloads away later. Before a folder
 * is made, each one from the drive's root to the machine's application-data folder must pass a
 * check of its kind and permissions. The download then goes into a randomly named folder under the
 * application's own "updates" folder, or directly under application data when the application's
 * folders fail their check. Clearing applies the same check to those own folders and leaves one
 * that fails untouched.
 */
#include "sillwork/update_folder.h"

#include <optional>
#include <vector>

#include "platform/folder_trust.h"
#include "platform/random.h"

namespace tw::sillwork {

namespace {

// How many random names are tried before the last creation error is reported.
constexpr int kNameAttempts = 4;

// The folders from the drive's root down to `path` ("C:\", "C:\ProgramData"); nothing when the
// path is not a full path on a drive.
std::optional<std::vector<std::string>> chain_to(const std::string& path) {
    // Needs a drive letter form: "C:" is too short, and a network path such as "\\server\share"
    // has no colon in second place.
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return std::nullopt;
    std::vector<std::string> chain{path.substr(0, 3)};
    std::size_t at = 3;
    while (at < path.size()) {
        // For "C:\A\B" the root is followed by "C:\A" and then "C:\A\B". One trailing backslash is
        // accepted, but the empty part in "C:\A\\B" makes the whole path invalid.
        const std::size_t cut = path.find('\\', at);
        const std::size_t end = cut == std::string::npos ? path.size() : cut;
        if (end == at) return std::nullopt;
        chain.push_back(path.substr(0, end));
        at = end + 1;
    }
    return chain;
}

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // A plain char may be negative, which would index before the table. As unsigned, the byte
        // 0x9F gives "9f".
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// Why an existing `folder` cannot be one of the downloads' own folders, or nothing when it can.
std::optional<std::string> existing_folder_fault(platform::FolderPermissions& permissions,
                                                 const std::string& folder,
                                                 const platform::FolderState& state,
                                                 const std::optional<std::string>& administrator) {
    // The caller has already found that the folder exists. Links are refused first, so that one
    // leading to a folder is not accepted as a folder.
    if (state.link) return std::string("is a link to another place");
    if (!state.directory) return std::string("is not a folder");
    const auto security = permissions.read(folder);
    if (!security) return "has permissions that cannot be read: " + security.error();
    return platform::fault_in_folder(security.value(), administrator);
}

// Why `folder` cannot be one of the downloads' own folders, or nothing when it can (made here
// when it was missing).
std::optional<std::string> own_folder_fault(platform::PrivateFiles& files,
                                            platform::FolderPermissions& permissions,
                                            const std::string& folder,
                                            const std::optional<std::string>& administrator) {
    const auto state = permissions.state(folder);
    if (!state) return "cannot be examined: " + state.error();
    if (!state.value().exists) {
        // A failed creation counts as a fault like any other, which sends fresh_update_folder to
        // its other place.
        if (auto failed = files.create_private_folder(folder)) return failed->message;
        return std::nullopt;
    }
    return existing_folder_fault(permissions, folder, state.value(), administrator);
}

}  // namespace

Result<std::string> fresh_update_folder(platform::PrivateFiles& files,
                                        platform::FolderPermissions& permissions,
                                        const std::string& app_folder) {
    const std::optional<std::string> program_data = files.program_data();
    if (!program_data) return Error{"the machine's application-data folder is unknown"};
    const auto chain = chain_to(*program_data);
    if (!chain)
        return Error{"the machine's application-data folder " + *program_data +
                     " is not a full path on a drive"};
    const std::optional<std::string> administrator = permissions.administrator_account();

    // The parents matter as much as the folder itself: whoever can change one of them could put
    // another folder in its place. One fault ends the call, since both possible places lie below
    // this chain.
    for (std::size_t i = 0; i < chain->size(); ++i) {
        const std::string& folder = (*chain)[i];
        const auto state = permissions.state(folder);
        if (!state) return Error{folder + " cannot be examined: " + state.error()};
        if (!state.value().exists || !state.value().directory || state.value().link ||
            state.value().network) {
            return Error{folder + " is not a local folder of its own"};
        }
        const auto security = permissions.read(folder);
        if (!security) {
            return Error{"the permissions of " + folder + " cannot be read: " + security.error()};
        }
        // The second argument is true for the drive's root alone, the first entry of the chain.
        if (auto fault = platform::fault_above(security.value(), i == 0, administrator)) {
            return Error{folder + " " + *fault + ", so no update can be kept there safely"};
        }
    }

    const std::string ours = *program_data + "\\" + app_folder;
    const std::string updates = ours + "\\updates";
    std::string base = updates;
    std::string prefix;
    // The order matters: "updates" lies inside `ours`, and the short circuit leaves it unexamined
    // and unmade when `ours` has a fault. The fault is not reported; for an application folder
    // "app" the download goes to "C:\ProgramData\app-update-" plus 16 hex digits instead.
    if (own_folder_fault(files, permissions, ours, administrator) ||
        own_folder_fault(files, permissions, updates, administrator)) {
        base = *program_data;
        prefix = app_folder + "-update-";
    } else {
        // Earlier downloads are cleared before the new folder is made, so no other download may
        // still be using one there.
        files.clear_folder(updates);
    }

    std::string last_error;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // Eight bytes become 16 hex digits.
        const Result<std::string> random = platform::secure_random_bytes(8);
        if (!random) return Error{"no folder name could be drawn: " + random.error()};
        const std::string fresh = base + "\\" + prefix + hex(random.value());
        // A failed creation, for instance because the name is taken, draws another name.
        if (auto failed = files.create_private_folder(fresh)) {
            last_error = failed->message;
            continue;
        }
        // The permissions are read back from the folder as it really is. A fault here ends the
        // call instead of trying another name.
        const auto security = permissions.read(fresh);
        if (!security) {
            return Error{"the permissions of " + fresh + " cannot be read: " + security.error()};
        }
        if (auto fault = platform::fault_in_folder(security.value(), administrator)) {
            return Error{fresh + " " + *fault + " even though it was made for this download"};
        }
        return fresh;
    }
    // Reached only when every attempt failed at creation, so the message is set.
    return Error{last_error};
}

Result<std::optional<std::string>> remove_update_downloads(platform::PrivateFiles& files,
                                                           platform::FolderPermissions& permissions,
                                                           const std::string& app_folder) {
    const std::optional<std::string> program_data = files.program_data();
    if (!program_data) return Error{"the machine's application-data folder is unknown"};
    const std::optional<std::string> administrator = permissions.administrator_account();
    const std::string ours = *program_data + "\\" + app_folder;
    const std::string updates = ours + "\\updates";
    bool cleared = false;
    // Parent before child, so that "updates" is looked at only after the folder holding it has
    // passed.
    for (const std::string& folder : {ours, updates}) {
        const auto state = permissions.state(folder);
        if (!state) return Error{folder + " cannot be examined: " + state.error()};
        // If `ours` is missing, nothing can be inside it; if only "updates" is missing, there is
        // nothing to clear. Neither is an error.
        if (!state.value().exists) break;
        if (auto fault = existing_folder_fault(permissions, folder, state.value(), administrator)) {
            return Error{folder + " " + *fault + "; it was left alone"};
        }
        if (folder == updates) {
            files.clear_folder(updates);
            permissions.remove_if_empty(updates);
            cleared = true;
        }
    }
    // Comes after "updates" has gone, since until then `ours` cannot be empty.
    permissions.remove_if_empty(ours);
    // The path says which folder was cleared, even though it may no longer exist; nothing means
    // there was no "updates" folder.
    return cleared ? std::optional<std::string>(updates) : std::nullopt;
}

}  // namespace tw::sillwork
