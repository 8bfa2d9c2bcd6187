/*
 * Searches an access list for an allowing entry that gives an account outside the trusted few one
 * of the given rights.
 */
#include "platform/folder_security.h"

namespace tw::platform {

bool is_trusted_account(std::string_view sid, const std::optional<std::string>& also) {
    return sid == sids::kAdministrators || sid == sids::kSystem || sid == sids::kTrustedInstaller ||
           (also && !sid.empty() && sid == *also);
}

const AccessEntry* first_untrusted_entry(const FolderSecurity& security, std::uint32_t rights,
                                         bool effective_only,
                                         const std::optional<std::string>& also) {
    for (const AccessEntry& entry : security.entries) {
        if (!entry.allow || is_trusted_account(entry.sid, also) ||
            entry.sid == sids::kCreatorOwner) {
            continue;
        }
        if (effective_only && entry.inherit_only) continue;
        // One shared bit is enough; the entry need not grant all of `rights`.
        if ((entry.mask & rights) != 0) return &entry;
    }
    return nullptr;
}

}  // namespace tw::platform
