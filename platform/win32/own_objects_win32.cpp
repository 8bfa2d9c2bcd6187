#include "platform/win32/own_objects_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <iostream>
#include <mutex>

#include "platform/os_error.h"

namespace tw::platform::win32 {

namespace {

// Owner Administrators; full access for Administrators and SYSTEM, nobody else, nothing
// inherited.
constexpr wchar_t kAdminsOnly[] = L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)";
// The namespace's name; with its boundary (the Administrators group) it is ours alone.
constexpr wchar_t kNamespace[] = L"Tidewick";

class AdminsOnlyAttributes {
  public:
    AdminsOnlyAttributes() {
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminsOnly, SDDL_REVISION_1,
                                                                 &descriptor_, nullptr)) {
            attributes_.nLength = sizeof attributes_;
            attributes_.lpSecurityDescriptor = descriptor_;
            attributes_.bInheritHandle = FALSE;
        } else {
            error_ = GetLastError();
        }
    }
    ~AdminsOnlyAttributes() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    AdminsOnlyAttributes(const AdminsOnlyAttributes&) = delete;
    AdminsOnlyAttributes& operator=(const AdminsOnlyAttributes&) = delete;

    SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }
    DWORD error() const { return error_; }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
    DWORD error_ = 0;
};

struct PrivateNamespace {
    // Kept open for the life of the process: while a handle is open, other Tidewick processes
    // can open the namespace and reach the objects in it.
    HANDLE handle = nullptr;
    std::string problem;
};

PrivateNamespace make_private_namespace() {
    PrivateNamespace result;
    // Wine (8.0) answers null here, and its CreatePrivateNamespaceW is a stub that must never be
    // reached: the boundary comes first for that reason too.
    SetLastError(ERROR_SUCCESS);
    HANDLE boundary = CreateBoundaryDescriptorW(kNamespace, 0);
    if (boundary == nullptr) {
        const DWORD error = GetLastError();
        result.problem = "the system gives no boundary descriptor" +
                         (error != 0 ? ": " + format_os_error(error) : std::string());
        return result;
    }
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD admins_size = sizeof admins;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &admins_size) ||
        !AddSIDToBoundaryDescriptor(&boundary, admins)) {
        result.problem =
            "the Administrators group cannot bound it: " + format_os_error(GetLastError());
        DeleteBoundaryDescriptor(boundary);
        return result;
    }
    AdminsOnlyAttributes attributes;
    HANDLE made = CreatePrivateNamespaceW(attributes.get(), boundary, kNamespace);
    if (made == nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another Tidewick process made it first.
        made = OpenPrivateNamespaceW(boundary, kNamespace);
    }
    if (made == nullptr) {
        result.problem = format_os_error(GetLastError());
    } else {
        result.handle = made;
    }
    DeleteBoundaryDescriptor(boundary);
    return result;
}

const PrivateNamespace& private_namespace() {
    static const PrivateNamespace place = [] {
        PrivateNamespace made = make_private_namespace();
        if (made.handle == nullptr) {
            std::cerr << "[guard] no private namespace for Tidewick's named objects ("
                      << made.problem
                      << "); they are looked up by name and trusted only when an administrator "
                         "made them\n";
        }
        return made;
    }();
    return place;
}

}  // namespace

bool owned_by_administrators(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool trusted = owner != nullptr && (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                              IsWellKnownSid(owner, WinLocalSystemSid));
    LocalFree(descriptor);
    return trusted;
}

const std::string& private_namespace_problem() {
    return private_namespace().problem;
}

OwnMutex open_own_mutex(std::wstring_view name, std::wstring_view fallback_name,
                        bool initially_owned) {
    OwnMutex result;
    AdminsOnlyAttributes attributes;
    if (attributes.get() == nullptr) {
        result.problem =
            "cannot describe its access rights: " + format_os_error(attributes.error());
        return result;
    }
    const bool in_namespace = private_namespace().handle != nullptr;
    const std::wstring full = in_namespace ? std::wstring(kNamespace) + L"\\" + std::wstring(name)
                                           : std::wstring(fallback_name);
    result.handle = UniqueHandle(CreateMutexW(attributes.get(), initially_owned, full.c_str()));
    const DWORD error = GetLastError();
    if (!result.handle.valid()) {
        // Ours grants administrators full access: a refusal means the name is someone else's,
        // or this process runs without administrator rights.
        result.problem = error == ERROR_ACCESS_DENIED
                             ? "its name is held by an object this process may not open"
                             : "it cannot be made: " + format_os_error(error);
        return result;
    }
    if (error != ERROR_ALREADY_EXISTS) {
        result.kind = OwnMutex::Kind::Created;
    } else if (in_namespace || owned_by_administrators(result.handle.get())) {
        // Only administrators can make objects in the namespace.
        result.kind = OwnMutex::Kind::Existing;
    } else {
        result.handle.reset();
        result.problem = "its name is held by an object of another user's program";
    }
    return result;
}

}  // namespace tw::platform::win32
