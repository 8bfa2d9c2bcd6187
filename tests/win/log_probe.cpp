// log_probe.exe LINE BASE... — writes LINE to the rolling log file below each BASE folder
// (BASE\Tidewick\logs\tidewick.log), as tidewick.exe does without standard error.
#include "platform/seams.h"
#include "platform/win32/diagnostics_win32.h"

int main() {
    const auto args = tw::platform::program_arguments();
    if (!args || args->size() < 2) return 125;
    for (std::size_t i = 1; i < args->size(); ++i) {
        tw::platform::win32::RollingLogFile log((*args)[i], "Tidewick\\logs", "tidewick", 1 << 20);
        log.write_line(args->front());
    }
    return 0;
}
