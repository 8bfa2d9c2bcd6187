// The install-folder rules over any text: every path exists here, so each one reaches the
// guards, and a folder that is chosen must pass them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "size/folders.h"

namespace {

class EverythingIsAFolder final : public tw::platform::FileSystem {
  public:
    tw::platform::PathKind probe_path(std::string_view) override {
        return tw::platform::PathKind::Directory;
    }
    bool is_directory(std::string_view) override { return true; }
    std::optional<std::string> final_path(std::string_view path) override {
        return "\\\\?\\" + std::string(path);
    }
    std::optional<tw::platform::DirectoryId> directory_id(std::string_view) override {
        return std::nullopt;
    }
    bool list_directory(std::string_view, tw::platform::DirectoryVisitor&) override {
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw::size;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const GuardPath guard = guard_path(text);
    (void)is_launcher_root(guard.normalized);
    (void)has_two_components(guard.display);
    (void)is_uninstaller_name(text);
    (void)command_program_path(text);

    EverythingIsAFolder fs;
    const std::size_t half = size / 2;
    SizeProbeItem item;
    item.id = "x";
    // An even size splits the text over both fields; an odd one sets no install location, so the
    // folder has to come from the uninstall string. With 11 bytes, half is 5: bytes 5 to 10 become
    // the uninstall string.
    if (size % 2 == 0) item.install_location = text.substr(0, half);
    item.uninstall_string = text.substr(half);
    if (auto folder = folder_for_item(fs, item)) {
        // Asks the guard again with the same file system, so both calls work from the same
        // answers.
        if (!is_probe_folder_allowed(fs, *folder)) std::abort();
        (void)folder_key(fs, *folder);
    }
    return 0;
}
