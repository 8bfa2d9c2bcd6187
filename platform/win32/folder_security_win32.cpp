// Folder owners and access lists through the Win32 security functions.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/folder_security.h"
#include "platform/os_error.h"
#include "platform/win32/folder_security_win32.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

using win32::narrow;
using win32::widen;

// The protected access list `protect` sets: owner Administrators; Administrators and SYSTEM
// full control and Users read and execute, each inherited by folders and files inside.
constexpr const wchar_t* kProtectedFolder =
    L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

// Gives the SID's string form, for instance S-1-5-32-544 for the Administrators group. A null SID
// and one that cannot be converted both come back as an empty string. The system allocates the
// text, so it is freed here once copied.
std::string sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
    std::string out = narrow(text);
    LocalFree(text);
    return out;
}

// Frees the security descriptor that a Win32 call allocates and stores through put(). It cannot be
// copied, so the memory is freed once, and LocalFree accepts the null of one never filled. put()
// does not free an earlier value, so fill each object once.
class LocalMemory {
  public:
    LocalMemory() = default;
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    ~LocalMemory() { LocalFree(p_); }
    PSECURITY_DESCRIPTOR* put() { return &p_; }
    PSECURITY_DESCRIPTOR get() const { return p_; }

  private:
    PSECURITY_DESCRIPTOR p_ = nullptr;
};

}  // namespace

namespace win32 {

Result<FolderSecurity> read_security(const std::wstring& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    // `owner` and `dacl` will point into this block, so it has to outlive every use of them below.
    LocalMemory descriptor;
    const DWORD status = GetNamedSecurityInfoW(
        path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, descriptor.put());
    // This function returns its error code directly, so GetLastError is not consulted here.
    if (status != ERROR_SUCCESS) return Error{format_os_error(status)};
    FolderSecurity security;
    security.owner = sid_text(owner);
    // A null list is not an empty one: Windows lets everyone in when there is no list, and nobody
    // when the list has no entries. Callers tell the two apart by this flag, since `entries` is
    // empty in both cases.
    security.has_access_list = dacl != nullptr;
    if (dacl == nullptr) return security;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) return Error{format_os_error(GetLastError())};
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        AccessEntry entry;
        // Such an entry does not apply to this folder itself, only to what is created inside it.
        entry.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
            entry.mask = ace->Mask;
            // The SID is stored inside the entry and SidStart is merely its first DWORD, so its
            // address serves as the SID pointer.
            entry.sid = sid_text(const_cast<DWORD*>(&ace->SidStart));
        } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const auto* ace = static_cast<ACCESS_DENIED_ACE*>(raw);
            entry.allow = false;
            entry.mask = ace->Mask;
            entry.sid = sid_text(const_cast<DWORD*>(&ace->SidStart));
        } else {
            // Conditional and object entries: read as granting anything to anyone, so a
            // folder that holds one is never taken for secure.
            entry.mask = rights::kGenericAll;
        }
        // Entries keep the order of the system's list, which matters because Windows evaluates
        // them in sequence.
        security.entries.push_back(std::move(entry));
    }
    return security;
}

}  // namespace win32

namespace {

using win32::read_security;

// Holds no state of its own: each call looks its path up afresh, so an answer may be outdated by
// the next call.
class Win32FolderPermissions final : public FolderPermissions {
  public:
    // Returns the SID of the account this process runs as, but only if Administrators is an
    // enabled group for the caller. An administrator running without elevation has that group for
    // denial only and gets nothing. Failed system calls also give nothing.
    std::optional<std::string> administrator_account() override {
        BYTE administrators[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof administrators;
        BOOL member = FALSE;
        if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) ||
            !CheckTokenMembership(nullptr, administrators, &member) || !member) {
            return std::nullopt;
        }
        HANDLE raw = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
        win32::UniqueHandle token(raw);
        // The system writes the TOKEN_USER and, behind it, the SID it points to, so the buffer has
        // room for the largest SID as well.
        alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        DWORD length = sizeof buffer;
        if (!GetTokenInformation(token.get(), TokenUser, buffer, length, &length)) {
            return std::nullopt;
        }
        const std::string sid = sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
        if (sid.empty()) return std::nullopt;
        return sid;
    }

    // A folder that does not exist is a valid answer with `exists` left unset, while any other
    // failure to read the attributes is an error. Only a real directory is listed to find out
    // whether it is empty.
    Result<FolderState> state(const std::string& path) override {
        const std::wstring wide = widen(path);
        FolderState state;
        // Asks about the drive root: D:\tools\app is looked up as D:\. This comes before the
        // existence check, so it is filled in for a missing folder too.
        if (wide.size() >= 3) {
            state.network = GetDriveTypeW(wide.substr(0, 3).c_str()) == DRIVE_REMOTE;
        }
        // The attributes are those of a link itself, not of its target, which is what lets `link`
        // be detected below.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return state;
            return Error{format_os_error(error)};
        }
        state.exists = true;
        state.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        state.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (!state.directory || state.link) return state;
        WIN32_FIND_DATAW entry;
        win32::UniqueFindHandle find(FindFirstFileExW((wide + L"\\*").c_str(), FindExInfoBasic,
                                                      &entry, FindExSearchNameMatch, nullptr, 0));
        if (!find.valid()) return Error{format_os_error(GetLastError())};
        do {
            const std::wstring_view name = entry.cFileName;
            // Directories list themselves and their parent, so these two names do not count; the
            // first other name settles the question.
            if (name != L"." && name != L"..") {
                state.empty = false;
                break;
            }
        } while (FindNextFileW(find.get(), &entry));
        return state;
    }

    Result<FolderSecurity> read(const std::string& path) override {
        return read_security(widen(path));
    }

    // Makes only the last folder of the path and fails if it already exists. Without security
    // attributes it starts with the permissions inherited from its parent, until protect()
    // replaces them.
    std::optional<Error> create(const std::string& path) override {
        if (!CreateDirectoryW(widen(path).c_str(), nullptr)) {
            return Error{format_os_error(GetLastError())};
        }
        return std::nullopt;
    }

    // RemoveDirectoryW itself refuses a folder that holds anything, so no separate check is
    // needed; a failure is not reported.
    void remove_if_empty(const std::string& path) override {
        RemoveDirectoryW(widen(path).c_str());
    }

    // Parses kProtectedFolder into a descriptor, takes the owner and list out of it and sets both
    // on the existing folder in one call.
    std::optional<Error> protect(const std::string& path) override {
        LocalMemory descriptor;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedFolder, SDDL_REVISION_1,
                                                                  descriptor.put(), nullptr)) {
            return Error{format_os_error(GetLastError())};
        }
        PSID owner = nullptr;
        PACL dacl = nullptr;
        BOOL defaulted = FALSE;
        BOOL present = FALSE;
        if (!GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted) ||
            !GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)) {
            return Error{format_os_error(GetLastError())};
        }
        std::wstring wide = widen(path);
        // The protected flag cuts off inheritance from the folder above; without it, the parent's
        // inheritable entries would be merged into the new list.
        const DWORD status =
            SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      PROTECTED_DACL_SECURITY_INFORMATION,
                                  owner, nullptr, dacl, nullptr);
        if (status != ERROR_SUCCESS) return Error{format_os_error(status)};
        return std::nullopt;
    }
};

}  // namespace

FolderPermissions& system_folder_permissions() {
    static Win32FolderPermissions permissions;
    return permissions;
}

}  // namespace tw::platform
