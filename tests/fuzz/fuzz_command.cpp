// Uninstall command reading and resolution: any command text, with a file system whose answers
// come from the text itself. Takes inputs up to 256 KB, so that a reading which is not linear
// in the length shows up as a slow unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fake_launcher.h"
#include "uninstall/command.h"
#include "uninstall/uninstall.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto args = uninstall::split_command_line(text);
    for (const auto& arg : args) check(!arg.empty() && arg.find('"') == std::string::npos);
    (void)uninstall::has_silent_switch(args);
    if (auto code = uninstall::msi_product_code_from_command(text)) {
        check(uninstall::is_braced_product_code(*code));
        // As msiexec reads its arguments: quotes only group, they are never part of the code.
        std::string unquoted(text.substr(0, text.find('\0')));
        std::erase(unquoted, '"');
        check(unquoted.find(*code) != std::string::npos);
    }
    (void)uninstall::silent_switches_for(text.substr(0, 300));

    const auto readings = uninstall::read_command(text);
    for (const auto& r : readings.runnable)
        check(r.program.size() <= uninstall::kMaxProgramBytes || text.front() == '"');
    check(readings.runnable.size() <= uninstall::kMaxExtensionCuts + 1);

    // Paths exist, are missing, unreachable or unknown by their length, so every branch runs.
    testing::FakeLauncher launcher;
    launcher.environment["ProgramFiles"] = "C:\\Program Files";
    launcher.on_launch = [](const platform::LaunchRequest&) {
        return testing::FakeLauncher::exited(0);
    };
    launcher.on_probe = [](std::string_view path) {
        switch (path.size() % 7) {
            case 0:
                return platform::PathKind::RegularFile;
            case 1:
                return platform::PathKind::Directory;
            case 2:
                return platform::PathKind::Unknown;
            case 3:
                return platform::PathKind::InvalidName;
            case 4:
                return platform::PathKind::VolumeUnavailable;
            default:
                return platform::PathKind::NotFound;
        }
    };
    inventory::Program program;
    program.id = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\X";
    program.display_name = "X";
    const std::size_t half = text.size() / 2;
    program.quiet_uninstall_string = std::string(text.substr(0, half));
    program.uninstall_string = std::string(text.substr(half));
    program.windows_installer = size % 3 == 0;
    const auto outcome = uninstall::uninstall_program(program, launcher.os);
    check(launcher.launches.size() <= 1);
    for (const auto& launch : launcher.launches) {
        check(launch.program.find('\0') == std::string::npos);
        for (const auto& arg : launch.args) check(arg.find('\0') == std::string::npos);
    }
    if (std::holds_alternative<uninstall::UninstallerMissing>(outcome)) {
        check(launcher.launches.empty());
    }
    return 0;
}
