// Who owns a folder and what its access list allows, and making a folder one that only
// administrators and the system can change: what the installer needs to keep the program's
// folder out of other users' reach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tw::platform {

// Access rights as Windows numbers them for folders and files.
namespace rights {
inline constexpr std::uint32_t kAddFile = 0x2;       // also: write a file's data
inline constexpr std::uint32_t kAddSubfolder = 0x4;  // also: append to a file
inline constexpr std::uint32_t kWriteExtendedAttributes = 0x10;
inline constexpr std::uint32_t kDeleteChild = 0x40;  // delete or rename anything inside
inline constexpr std::uint32_t kWriteAttributes = 0x100;
inline constexpr std::uint32_t kDelete = 0x10000;      // delete or rename the folder itself
inline constexpr std::uint32_t kWriteDac = 0x40000;    // change the access list
inline constexpr std::uint32_t kWriteOwner = 0x80000;  // take ownership
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kReadAndExecute = 0x1200a9;
inline constexpr std::uint32_t kFullControl = 0x1f01ff;
}  // namespace rights

// Well-known accounts, as security identifiers.
namespace sids {
inline constexpr const char* kAdministrators = "S-1-5-32-544";
inline constexpr const char* kUsers = "S-1-5-32-545";
inline constexpr const char* kSystem = "S-1-5-18";
inline constexpr const char* kTrustedInstaller =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
inline constexpr const char* kCreatorOwner = "S-1-3-0";
}  // namespace sids

struct AccessEntry {
    std::string sid;  // empty when the entry is of a kind this program does not read
    bool allow = true;
    std::uint32_t mask = 0;
    bool inherit_only = false;  // applies only to what the folder holds, not to the folder
};

struct FolderSecurity {
    std::string owner;
    bool has_access_list = true;  // false: none at all, which lets everyone do anything
    std::vector<AccessEntry> entries;
};

// Whether `sid` is one only administrators control: the Administrators group, SYSTEM or the
// Windows installer service, or `also` when given.
bool is_trusted_account(std::string_view sid,
                        const std::optional<std::string>& also = std::nullopt);

// The first allowing entry, for an account `is_trusted_account` does not trust, that grants one
// of `rights`; with `effective_only`, entries that only pass down to what the folder holds do not
// count. CREATOR OWNER only ever passes rights down, to whoever creates something inside, which
// the rest of the list already limits, so it never counts. Nothing when there is none.
const AccessEntry* first_untrusted_entry(const FolderSecurity& security, std::uint32_t rights,
                                         bool effective_only,
                                         const std::optional<std::string>& also = std::nullopt);

struct FolderState {
    bool exists = false;
    bool directory = false;
    bool link = false;     // a symbolic link, junction or other reparse point
    bool empty = true;     // holds nothing (only meaningful for an existing folder)
    bool network = false;  // on a network drive
};

class FolderPermissions {
  public:
    virtual ~FolderPermissions() = default;
    // The account this process runs as, when the process has administrator rights (the
    // Administrators group is enabled in its token); nothing otherwise.
    virtual std::optional<std::string> administrator_account() = 0;
    virtual Result<FolderState> state(const std::string& path) = 0;
    virtual Result<FolderSecurity> read(const std::string& path) = 0;
    // Makes the folder `path`, whose parent exists; fails when it exists already.
    virtual std::optional<Error> create(const std::string& path) = 0;
    // Removes the folder `path` if it is empty; anything else stays as it is.
    virtual void remove_if_empty(const std::string& path) = 0;
    // Gives `path` to the Administrators group and replaces its access list with a protected
    // one (nothing inherited from above), passed on to everything inside: Administrators and
    // SYSTEM full control, Users read and execute.
    virtual std::optional<Error> protect(const std::string& path) = 0;
};

// The real one on Windows; elsewhere every call fails.
FolderPermissions& system_folder_permissions();

}  // namespace tw::platform
