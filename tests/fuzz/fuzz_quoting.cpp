// Argument quoting: whatever the arguments, the child reads back exactly what was passed.
// Checked against an independent reader of Windows command lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "argv_reader.h"
#include "text/windows_command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // NUL separates the arguments: a command line cannot hold one.
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back().push_back(static_cast<char>(data[i]));
        }
    }
    const std::string program = "C:\\Program Files\\App\\uninstall.exe";
    const std::string line = tw::text::build_command_line(program, args);
    const auto argv = tw::testing::read_windows_argv(line);
    std::vector<std::string> expected{program};
    expected.insert(expected.end(), args.begin(), args.end());
    if (argv != expected) std::abort();

    // A batch file gets its arguments through cmd.exe, and only those cmd cannot misread.
    bool safe = true;
    for (const auto& arg : args) safe = safe && !tw::text::cmd_unsafe_reason(arg);
    if (safe) (void)tw::text::build_batch_command_tail("C:\\App\\remove.bat", args);
    return 0;
}
