/*
 * Builds each line whole before taking the lock, so lines written by several threads do not mix,
 * then flushes at once.
 */
#include "shell/diagnostic_log.h"

#include <iostream>

namespace tw::shell {

void StderrLog::write(LogLevel level, std::string_view line) {
    std::string text = level == LogLevel::Error ? "[shell] error: " : "[shell] ";
    text.append(line);
    text.push_back('\n');
    std::lock_guard lock(mutex_);
    std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cerr.flush();
}

}  // namespace tw::shell
