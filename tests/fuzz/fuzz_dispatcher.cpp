// The program's command table fed arbitrary JSON: every call is answered exactly once, and
// nothing it starts outlives the call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/dispatcher.h"
#include "command_call.h"
#include "fake_launcher.h"
#include "memory_files.h"
#include "memory_registry.h"
#include "recording_sink.h"

// The first byte picks the command and the bytes after it are its JSON arguments. The registry,
// file system and launcher are built afresh on each run, so no input sees what an earlier one
// left.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    if (size == 0) return 0;
    static constexpr const char* kNames[] = {"list_programs", "check_elevated",
                                             "probe_missing_sizes", "uninstall_selected",
                                             "no_such_command"};
    const char* name = kNames[data[0] % 5];
    // With exceptions turned off, bad text gives a discarded value instead of a throw. A one-byte
    // input leaves nothing to parse and ends here too.
    const nlohmann::json args = nlohmann::json::parse(data + 1, data + size, nullptr, false);
    if (args.is_discarded()) return 0;

    testing::MemoryRegistry registry;
    auto& entry = registry.key(platform::RootKey::CurrentUser,
                               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App");
    entry.values["DisplayName"] = testing::MemoryRegistry::sz("App");
    testing::MemoryFileSystem files;
    files.file("C:\\Program Files\\App\\app.exe", 10);
    testing::FakeLauncher launcher;
    platform::Seams seams{registry, files, launcher};
    testing::RecordingSink sink;
    TaskRunner tasks;
    app::ProgramCommands table(seams, sink, tasks, std::make_shared<size::SizeProbeGate>());

    auto answers = std::make_shared<int>(0);
    // The count is read only after wait_all, because a task may still answer once dispatch has
    // returned.
    const bool handled = table.dispatch(name, args, [answers](const Answer&) { ++*answers; });
    tasks.wait_all();
    // Index 4 is the one name the table must refuse: a first byte of 9 gives 9 % 5 = 4, so handled
    // has to be false.
    if (handled != (data[0] % 5 != 4)) std::abort();
    if (handled && *answers != 1) std::abort();
    return 0;
}
