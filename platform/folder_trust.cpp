/*
 * Judges whether accounts other than the trusted ones could tamper with a folder, and says how in
 * a phrase that can follow the folder's name. fault_above looks at a folder higher up, where only
 * replacing what lies inside matters; fault_in_folder looks at the folder itself, where any change
 * does. Both check for a missing list, then the owner, then the entries, and report the first
 * fault found.
 */
#include "platform/folder_trust.h"

#include <array>
#include <string_view>
#include <utility>

namespace tw::platform {

namespace {

bool trusted(const std::string& sid, const std::optional<std::string>& administrator) {
    return is_trusted_account(sid, administrator);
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
    // An empty sid is never trusted, so it can reach this point and needs wording of its own.
    return sid.empty() ? std::string("an account this installer cannot read") : sid;
}

const AccessEntry* first_untrusted(const FolderSecurity& security,
                                   const std::optional<std::string>& administrator,
                                   std::uint32_t bad, bool effective_only) {
    return first_untrusted_entry(security, bad, effective_only, administrator);
}

}  // namespace

std::optional<std::string> fault_above(const FolderSecurity& security, bool drive_root,
                                       const std::optional<std::string>& administrator) {
    if (!security.has_access_list) {
        return std::string("has no access list, so anyone could replace the folders inside it");
    }
    // The owner matters whatever the entries say, since Windows lets an owner rewrite the access
    // list.
    if (!trusted(security.owner, administrator)) {
        return "belongs to " + account(security.owner) +
               ", who could replace the folders inside it";
    }
    std::uint32_t bad =
        rights::kDeleteChild | rights::kWriteDac | rights::kWriteOwner | rights::kGenericAll;
    // A drive's root cannot itself be deleted or renamed, so that right counts only for folders
    // below it.
    if (!drive_root) bad |= rights::kDelete;
    // Entries that merely pass down give no rights over this folder itself, so they are left out
    // here.
    if (const auto* entry =
            first_untrusted(security, administrator, bad, /*effective_only=*/true)) {
        return "lets " + account(entry->sid) + " replace the folders inside it";
    }
    return std::nullopt;
}

std::optional<std::string> fault_in_folder(const FolderSecurity& security,
                                           const std::optional<std::string>& administrator) {
    if (!security.has_access_list) {
        return std::string("has no access list, so anyone could change it");
    }
    if (!trusted(security.owner, administrator)) {
        return "belongs to " + account(security.owner) + ", who could change it";
    }
    // The generic bits are tested by themselves because an entry, above all one meant for
    // inheritance, can hold them without the specific rights they stand for.
    const std::uint32_t bad = rights::kAddFile | rights::kAddSubfolder |
                              rights::kWriteExtendedAttributes | rights::kDeleteChild |
                              rights::kWriteAttributes | rights::kDelete | rights::kWriteDac |
                              rights::kWriteOwner | rights::kGenericAll | rights::kGenericWrite;
    // Inherit-only entries count here: they would give the account rights over whatever is created
    // inside.
    if (const auto* entry =
            first_untrusted(security, administrator, bad, /*effective_only=*/false)) {
        return "lets " + account(entry->sid) + " change it";
    }
    return std::nullopt;
}

}  // namespace tw::platform
