/*
 * Prepares the folder the program is installed in and clears the web view's data on removal. A
 * requested path is first reduced to a drive root and its parts, then walked from the drive
 * downwards: each folder above the target is examined, made if missing, and judged by its owner
 * and access list. The target is judged by a stricter rule, given its protected permissions and
 * judged again. A failure on the way removes the folders made so far. The command table at the end
 * turns JSON arguments into these calls and their results into answers.
 */
#include "app/install_folder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

#include "app/product.h"
#include "core/args.h"
#include "platform/app_files.h"
#include "platform/user_data.h"
#include "text/windows_path.h"

namespace tw::app {

namespace {

namespace rights = platform::rights;
namespace sids = platform::sids;

bool trusted(const std::string& sid, const std::optional<std::string>& installer) {
    return platform::is_trusted_account(sid, installer);
}

// How an account is named in a message: the common groups by name, others by identifier.
std::string account(const std::string& sid) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kNames{{
        {"S-1-1-0", "Everyone"},
        {"S-1-5-11", "Authenticated Users"},
        {"S-1-5-32-545", "Users"},
        {"S-1-5-4", "INTERACTIVE"},
        {"S-1-5-32-547", "Power Users"},
        {"S-1-3-1", "CREATOR GROUP"},
        {"S-1-5-7", "ANONYMOUS LOGON"},
    }};
    for (const auto& [known, name] : kNames) {
        if (sid == known) return std::string(name);
    }
    // An empty identifier stands for an owner or entry that could not be read, so the message says
    // so and does not end up with a gap.
    return sid.empty() ? std::string("an account this installer cannot read") : sid;
}

const platform::AccessEntry* first_untrusted(const platform::FolderSecurity& security,
                                             const std::optional<std::string>& installer,
                                             std::uint32_t bad, bool effective_only) {
    return platform::first_untrusted_entry(security, bad, effective_only, installer);
}

// The parts are kept apart so that secure_install_folder can rebuild and check each folder on the
// way down.
struct Shape {
    std::string root;                     // "C:\"
    std::vector<std::string> components;  // below the root
};

// A full path on a drive, in the form Windows keeps it: no empty, "." or ".." parts, no part
// ending in a dot or space (Windows would drop those, and a different folder would be meant),
// no character a file name cannot hold.
Result<Shape> path_shape(const std::string& path) {
    std::string text = path;
    std::replace(text.begin(), text.end(), '/', '\\');
    while (text.size() > 3 && text.back() == '\\') text.pop_back();
    // This comes before the drive test so that a share gets a message of its own.
    if (text::starts_with_double_separator(std::string_view(text))) {
        return Error{path + " is on a network share, where permissions are not the installer's"};
    }
    if (!text::is_drive_absolute(std::string_view(text))) {
        return Error{path + " is not a full path on a drive"};
    }
    Shape shape;
    shape.root = text.substr(0, 3);
    shape.root[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shape.root[0])));
    std::string_view rest = std::string_view(text).substr(3);
    if (rest.empty()) return Error{path + " is a drive, not a folder"};
    while (!rest.empty()) {
        const std::size_t cut = rest.find('\\');
        const std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        // The cast matters where char is signed: bytes of UTF-8 text above 0x7F would be negative
        // there and count as control characters. Refusing the colon also keeps out names of
        // alternate data streams, such as "App:x".
        const bool bad_char = std::any_of(part.begin(), part.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 ||
                   std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
        });
        // An empty part comes from a doubled separator inside the path, as in "C:\a\\b".
        // Separators at the end were trimmed above and do not lead here.
        if (part.empty() || part == "." || part == ".." || part.back() == '.' ||
            part.back() == ' ' || bad_char) {
            return Error{path + " is not a valid folder path"};
        }
        shape.components.emplace_back(part);
    }
    return shape;
}

}  // namespace

// Judges a folder above the install folder. What counts is whether someone could swap the next
// folder down for another, so the right to add files or folders is no fault here: it does not let
// anyone replace a folder that already exists. Returns the end of a sentence that the caller puts
// after the path, or nothing when there is no fault.
std::optional<std::string> fault_above(const platform::FolderSecurity& security, bool drive_root,
                                       const std::optional<std::string>& installer) {
    // On Windows an object without an access list grants everyone full access, which is different
    // from an empty list that grants nothing.
    if (!security.has_access_list) {
        return std::string("has no access list, so anyone could replace the folders inside it");
    }
    // An owner can rewrite the access list whatever its entries say, so the owner is checked
    // before the entries.
    if (!trusted(security.owner, installer)) {
        return "belongs to " + account(security.owner) +
               ", who could replace the folders inside it";
    }
    // Delete-child allows removing or renaming a folder inside. The rights to change the list or
    // the owner allow a user to grant themselves that right.
    std::uint32_t bad =
        rights::kDeleteChild | rights::kWriteDac | rights::kWriteOwner | rights::kGenericAll;
    // Below the root, the right to delete the folder itself would let someone move it away and put
    // another in its place. A drive's root cannot be deleted or renamed, so the right means
    // nothing there.
    if (!drive_root) bad |= rights::kDelete;
    if (const auto* entry = first_untrusted(security, installer, bad, /*effective_only=*/true)) {
        return "lets " + account(entry->sid) + " replace the folders inside it";
    }
    return std::nullopt;
}

// Judges the install folder itself, where any change by others counts: on top of the rights
// refused above, adding files or folders and writing attributes are faults. It also looks beyond
// effective entries, unlike fault_above.
std::optional<std::string> fault_in_folder(const platform::FolderSecurity& security,
                                           const std::optional<std::string>& installer) {
    if (!security.has_access_list) {
        return std::string("has no access list, so anyone could change it");
    }
    if (!trusted(security.owner, installer)) {
        return "belongs to " + account(security.owner) + ", who could change it";
    }
    const std::uint32_t bad = rights::kAddFile | rights::kAddSubfolder |
                              rights::kWriteExtendedAttributes | rights::kDeleteChild |
                              rights::kWriteAttributes | rights::kDelete | rights::kWriteDac |
                              rights::kWriteOwner | rights::kGenericAll | rights::kGenericWrite;
    if (const auto* entry = first_untrusted(security, installer, bad, /*effective_only=*/false)) {
        return "lets " + account(entry->sid) + " change it";
    }
    return std::nullopt;
}

Result<SecuredFolder> secure_install_folder(const std::string& path,
                                            platform::FolderPermissions& os) {
    auto shape = path_shape(path);
    if (!shape) return Error{shape.error()};
    const std::optional<std::string> installer = os.administrator_account();
    // Holds only folders this call created, so a failure never removes one that was there before.
    std::vector<std::string> made;  // deepest last
    const auto fail = [&os, &made](std::string why) -> Result<SecuredFolder> {
        // Deepest first, because a folder can go only once the one inside it is gone. Each is
        // removed only if empty, so anything placed there meanwhile is kept.
        for (auto it = made.rbegin(); it != made.rend(); ++it) os.remove_if_empty(*it);
        return Error{std::move(why)};
    };
    // A folder that does not exist is not an error here; the callers decide whether to make it.
    // Links are refused because the permissions judged would not belong to the place the path
    // seems to name.
    const auto state_of = [&os](const std::string& folder) -> Result<platform::FolderState> {
        auto state = os.state(folder);
        if (!state) return Error{folder + " cannot be examined: " + state.error()};
        if (state.value().network) return Error{folder + " is on a network drive"};
        if (state.value().exists && !state.value().directory) {
            return Error{folder + " is a file, not a folder"};
        }
        if (state.value().link) return Error{folder + " is a link to another place"};
        return state;
    };

    // The drive's root, each folder below it, and last the install folder itself.
    std::vector<std::string> chain{shape.value().root};
    for (const std::string& part : shape.value().components) {
        chain.push_back(chain.size() == 1 ? chain.back() + part : chain.back() + "\\" + part);
    }

    // The folders above, from the drive down; a missing one is made (it takes the permissions
    // of the one above it) and then judged like the others.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        const std::string& above = chain[i];
        auto state = state_of(above);
        if (!state) return fail(state.error());
        if (!state.value().exists) {
            if (auto failed = os.create(above)) {
                return fail(above + " cannot be made: " + failed->message);
            }
            // Recorded before the permissions are read, so that a fault found in a new folder also
            // removes it.
            made.push_back(above);
        }
        auto security = os.read(above);
        if (!security) {
            return fail("the permissions of " + above + " cannot be read: " + security.error());
        }
        if (auto fault = fault_above(security.value(), i == 0, installer))
            return fail(above + " " + *fault);
    }

    // The folder itself.
    const std::string& folder = chain.back();
    auto state = state_of(folder);
    if (!state) return fail(state.error());
    // Whether the folder is new has to be noted now, before it is made below.
    SecuredFolder result{folder, !state.value().exists};
    if (state.value().exists) {
        auto before = os.read(folder);
        if (!before) {
            return fail("the permissions of " + folder + " cannot be read: " + before.error());
        }
        // Three cases arise for an existing folder: without a fault it is accepted even with files
        // in it, as when installing again; with a fault but empty it goes on to be protected; with
        // a fault and files it is refused, since new permissions would not undo earlier changes to
        // those files.
        if (fault_in_folder(before.value(), installer) && !state.value().empty) {
            return fail(folder +
                        " already holds files that others could have changed; choose a "
                        "new or empty folder");
        }
    } else {
        if (auto failed = os.create(folder)) {
            return fail(folder + " cannot be made: " + failed->message);
        }
        made.push_back(folder);
    }
    if (auto failed = os.protect(folder)) {
        return fail("the permissions of " + folder + " cannot be set: " + failed->message);
    }
    // Success reported by protect is not taken as proof: the permissions are read back and judged
    // by the same rule as before.
    auto after = os.read(folder);
    if (!after) return fail("the permissions of " + folder + " cannot be read: " + after.error());
    if (auto fault = fault_in_folder(after.value(), installer)) {
        return fail(folder + " " + *fault + " even after its permissions were set");
    }
    return result;
}

Result<std::string> remove_web_view_data(platform::FolderPermissions& os) {
    const std::optional<std::string> local = platform::local_app_data();
    if (!local) return Error{"the local application-data folder is unknown"};
    const std::string ours = platform::join_path(*local, kAppIdentifier);
    // A link here would lead the removal somewhere else entirely.
    if (platform::is_link(ours)) return Error{ours + " is a link; it was left alone"};
    const std::string data = platform::join_path(ours, kWebViewDataFolder);
    const std::vector<std::string> left = platform::remove_tree(data);
    if (!left.empty()) {
        // At most five paths are named to keep the message short. With seven left over, it lists
        // five and ends in "and 2 more".
        std::string list;
        for (std::size_t i = 0; i < left.size() && i < 5; ++i) list += (i ? ", " : "") + left[i];
        if (left.size() > 5) list += " and " + std::to_string(left.size() - 5) + " more";
        return Error{"the web view's data could not all be removed: " + list};
    }
    // Reached only once the data is gone. The folder stays if anything else is in it, and that is
    // not reported as a failure.
    os.remove_if_empty(ours);
    return data;
}

// Returns whether the name is one of this table's commands, not whether the command succeeded. A
// known command calls respond exactly once, with an answer or an error; for other names it returns
// false without responding.
bool InstallerCommands::dispatch(std::string_view name, const nlohmann::json& json_args,
                                 const Responder& respond) {
    if (name == "remove_web_view_data") {
        auto removed = remove_web_view_data(os_);
        if (!removed) {
            respond(Error{removed.error()});
        } else {
            nlohmann::ordered_json answer = nlohmann::ordered_json::object();
            answer["removed"] = removed.value();
            respond(answer);
        }
        return true;
    }
    if (name != "secure_install_folder") return false;
    const CommandArgs args(name, json_args);
    auto path = args.required("path");
    if (!path) {
        respond(Error{path.error()});
        return true;
    }
    // The type is tested first because get<std::string> throws on a value that is not a string.
    if (!path.value()->is_string()) {
        respond(args.invalid("path", invalid_type_reason(*path.value(), "a string")));
        return true;
    }
    auto secured = secure_install_folder(path.value()->get<std::string>(), os_);
    if (!secured) {
        respond(Error{secured.error()});
        return true;
    }
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["path"] = secured.value().path;
    answer["created"] = secured.value().created;
    respond(answer);
    return true;
}

}  // namespace tw::app
