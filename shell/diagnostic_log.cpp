#include "shell/diagnostic_log.h"

#include <cstdio>

namespace tw::shell {

void StderrLog::write(LogLevel level, std::string_view line) {
    std::string text = level == LogLevel::Error ? "[shell] error: " : "[shell] ";
    text.append(line);
    text.push_back('\n');
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tw::shell
