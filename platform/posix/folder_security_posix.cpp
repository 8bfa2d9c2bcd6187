// Windows access lists have no counterpart in the native build; every call fails.
#include "platform/folder_security.h"

namespace tw::platform {

namespace {

constexpr const char* kUnsupported = "folder permissions are only kept on Windows";

class NoFolderPermissions final : public FolderPermissions {
  public:
    // No account is an empty answer rather than an Error, so it carries no text.
    std::optional<std::string> administrator_account() override { return std::nullopt; }
    Result<FolderState> state(const std::string&) override { return Error{kUnsupported}; }
    Result<FolderSecurity> read(const std::string&) override { return Error{kUnsupported}; }
    std::optional<Error> create(const std::string&) override { return Error{kUnsupported}; }
    void remove_if_empty(const std::string&) override {}
    // For create and protect an empty optional would mean success, so the refusal has to be a
    // filled one.
    std::optional<Error> protect(const std::string&) override { return Error{kUnsupported}; }
};

}  // namespace

// Built on the first call and kept until the program exits, so the reference stays good for
// callers that store it.
FolderPermissions& system_folder_permissions() {
    static NoFolderPermissions permissions;
    return permissions;
}

}  // namespace tw::platform
