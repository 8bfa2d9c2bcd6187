// Reading an uninstall command is linear in its length: a 256 KB command of many ".exe" words,
// none of which names a file, against the same command at 64 KB, in one run. Prints the two
// times and their ratio (linear: about 4).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uninstall/uninstall.h"

namespace {

// Nothing exists; the drive answers.
class NothingThere final : public tw::platform::FileSystem {
  public:
    tw::platform::PathKind probe_path(std::string_view path) override {
        return path == "C:\\" ? tw::platform::PathKind::Directory
                              : tw::platform::PathKind::NotFound;
    }
    bool is_directory(std::string_view) override { return false; }
    std::optional<std::string> final_path(std::string_view) override { return std::nullopt; }
    std::optional<tw::platform::DirectoryId> directory_id(std::string_view) override {
        return std::nullopt;
    }
    bool list_directory(std::string_view, tw::platform::DirectoryVisitor&) override {
        return false;
    }
};

class NeverStarts final : public tw::platform::Launcher {
  public:
    // Returns a value-initialized result without starting a process, so no child's run time can
    // enter the measurement.
    tw::platform::LaunchResult run_and_wait(const tw::platform::LaunchRequest&) override {
        return {};
    }
    // Hands the text back unchanged, so the command keeps the length that command_of gave it.
    std::optional<std::string> expand_user_environment(std::string_view text) override {
        return std::string(text);
    }
    std::optional<std::string> system_folder(tw::platform::SystemFolder) override {
        return std::nullopt;
    }
    std::unique_ptr<tw::platform::BatchClaim> claim_batch(std::string&) override { return nullptr; }
    tw::platform::InstallerState wait_for_installer(std::chrono::milliseconds) override {
        return tw::platform::InstallerState::Free;
    }
};

std::string command_of(std::size_t bytes) {
    std::string command = "C:\\Program Files\\App\\";
    // Stops once the text has reached the wanted size; the number makes each word different.
    for (int i = 0; command.size() < bytes; ++i) command += "part" + std::to_string(i) + ".exe ";
    // Cuts the overshoot so that the size is exact, even in mid-word: for 25 bytes, the
    // 21-character folder plus "part0.exe " makes 31, cut back to end in "part".
    command.resize(bytes);
    return command;
}

// Keeps the fastest round, since interruptions by other work can only lengthen a round.
double best_seconds(const std::string& command, int rounds) {
    NothingThere files;
    NeverStarts launcher;
    tw::uninstall::UninstallSeams os{files, launcher};
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = tw::uninstall::run_uninstall_command(
            command, tw::uninstall::AddSilentSwitches::Yes, os);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Any other outcome would mean a different path was timed, so the run aborts. The clock
        // was read before this check, which is therefore not counted.
        if (!std::holds_alternative<tw::uninstall::UninstallerMissing>(outcome)) std::abort();
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main() {
    const double small = best_seconds(command_of(64 * 1024), 20);
    const double large = best_seconds(command_of(256 * 1024), 20);
    // With 2 ms and 8 ms the ratio is 4.00; quadratic reading would give about 16.
    std::printf("64 KB command: %.3f ms\n256 KB command: %.3f ms\nratio 256/64: %.2f (linear: 4)\n",
                small * 1e3, large * 1e3, large / small);
    return 0;
}
