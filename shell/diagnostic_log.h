// The shell's diagnostic log: short lines about what it did and what went wrong, for whoever
// watches the program's diagnostics. Tests hand in a log that keeps the lines.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell {

enum class LogLevel { Info, Error };

class DiagnosticLog {
  public:
    virtual ~DiagnosticLog() = default;
    // Called from any thread.
    virtual void write(LogLevel level, std::string_view line) = 0;

    void info(std::string_view line) { write(LogLevel::Info, line); }
    void error(std::string_view line) { write(LogLevel::Error, line); }
};

// "[shell] {line}" or "[shell] error: {line}" on std::cerr, the program's diagnostic stream
// (tidewick.exe points it at standard error or at its log file, see platform/diagnostics.h).
class StderrLog final : public DiagnosticLog {
  public:
    void write(LogLevel level, std::string_view line) override;

  private:
    std::mutex mutex_;
};

// Keeps every line, prefixed "error: " for errors.
class MemoryLog final : public DiagnosticLog {
  public:
    void write(LogLevel level, std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.push_back((level == LogLevel::Error ? "error: " : "") + std::string(line));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tw::shell
