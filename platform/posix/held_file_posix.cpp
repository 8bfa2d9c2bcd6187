// Held files and private folders are Windows share modes and access lists; the native build has
// neither, and every call fails.
#include "platform/held_file.h"

namespace tw::platform {

namespace {

constexpr const char* kUnsupported = "held files and private folders exist only on Windows";

class NoPrivateFiles final : public PrivateFiles {
  public:
    std::optional<std::string> program_data() override { return std::nullopt; }
    std::optional<Error> create_private_folder(const std::string&) override {
        return Error{kUnsupported};
    }
    void clear_folder(const std::string&) override {}
    Result<std::unique_ptr<HeldFile>> hold_new_file(const std::string&) override {
        return Error{kUnsupported};
    }
};

}  // namespace

PrivateFiles& system_private_files() {
    static NoPrivateFiles files;
    return files;
}

}  // namespace tw::platform
