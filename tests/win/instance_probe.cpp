// instance_probe.exe NAME REPORT [ARGS...] — a launch of a program whose single-instance name is
// NAME: claims it with ARGS and writes what the claim found to the file REPORT, as
// "already_running=B running_process=PID foreground_allowed=B" (or "error=TEXT").
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/seams.h"
#include "platform/win32/wide.h"

int main() {
    const auto args = tw::platform::program_arguments();
    if (!args || args->size() < 2) return 125;
    const std::vector<std::string> rest(args->begin() + 2, args->end());
    const auto claim = tw::platform::claim_single_instance((*args)[0], rest, {});
    std::ofstream report(std::filesystem::path(tw::platform::win32::widen((*args)[1])),
                         std::ios::binary);
    if (!claim) {
        report << "error=" << claim.error();
        return 1;
    }
    report << "already_running=" << claim.value().already_running
           << " running_process=" << claim.value().running_process
           << " foreground_allowed=" << claim.value().foreground_allowed;
    return 0;
}
