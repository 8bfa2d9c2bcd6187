// Where the program's diagnostic lines go ("[shell] ...", "[updater] ...", a start-up failure):
// one sink for all of them. The program's standard error stream writes into it, so every part of
// the program that writes to std::cerr reaches the same place, line by line.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

namespace tw::platform {

class DiagnosticSink {
  public:
    virtual ~DiagnosticSink() = default;
    // One whole line, without its line break. Called from any thread.
    virtual void write_line(std::string_view line) = 0;
};

// A stream buffer that hands each finished line to a sink: a line ends at "\n" (a "\r" before it
// is dropped). Each thread's unfinished line is kept apart from the others', so lines written
// piece by piece from several threads at once never mix. Flushing does not end a line. Safe to
// use from any thread.
class LineSinkBuffer final : public std::streambuf {
  public:
    explicit LineSinkBuffer(DiagnosticSink& sink) : sink_(sink) {}
    // Unfinished lines are handed on as they are.
    ~LineSinkBuffer() override;
    LineSinkBuffer(const LineSinkBuffer&) = delete;
    LineSinkBuffer& operator=(const LineSinkBuffer&) = delete;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

  private:
    void take(std::string_view text);

    DiagnosticSink& sink_;
    std::mutex mutex_;
    std::map<std::thread::id, std::string> pending_;
};

// "2026-01-31T12:00:00.123Z": the moment in UTC to the millisecond, as each line of a log file
// begins.
std::string utc_timestamp(std::chrono::system_clock::time_point at);

// Where a program without standard error keeps its diagnostics: {per-user local application
// data}\{folder}\logs\{stem}.log, rolled to {stem}.1.log once it would pass `bound` bytes.
struct LogFilePlace {
    std::string folder;
    std::string stem;
    std::uint64_t bound = 1u << 20;
};

// Chooses the program's diagnostic sink and points std::cerr and std::clog at it for the rest of
// the process: standard error when the process was given one (a file, a pipe or a console),
// otherwise the log file of `place`, opened when the first line comes. Call it first thing in
// main, before the program opens any handle of its own: a process started without inherited
// handles may hold a stale number where its standard error would be, and only then can that
// number not yet name one of the program's own files. Call once.
void install_program_diagnostics(const LogFilePlace& place);

}  // namespace tw::platform
