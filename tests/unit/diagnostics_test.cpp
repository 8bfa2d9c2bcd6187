// The diagnostic stream's line splitting (whole lines per thread, whatever the pieces) and the
// log file's time stamps.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/diagnostics.h"

namespace tw::platform {
namespace {

// Writers on several threads may call this at once, so the list is guarded. The view is copied
// into a string because the sink has no hold on the text behind it after the call.
class RecordingSink final : public DiagnosticSink {
  public:
    void write_line(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    // Hands out a copy made under the lock, so that a test can walk it without holding the mutex.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(LineSinkBuffer, HandsOnWholeLinesOnly) {
    RecordingSink sink;
    {
        // The inner scope ends the buffer before the sink, and its end is what hands on the
        // unfinished line.
        LineSinkBuffer buffer(sink);
        std::ostream out(&buffer);
        out << "[updater] check"
            << " failed: " << 404 << '\n';
        // A carriage return is dropped only right before the line feed; one inside a line stays,
        // and two line feeds in a row give an empty line.
        out << "crlf\r\nkept\rinside\n\nlast, unfinished";
        out.flush();  // a flush is not a line end
        EXPECT_EQ(sink.lines(), (std::vector<std::string>{"[updater] check failed: 404", "crlf",
                                                          "kept\rinside", ""}));
    }
    // What was never ended is not lost when the stream goes.
    EXPECT_EQ(sink.lines().back(), "last, unfinished");
    // Four ended lines and the one handed on at the end.
    EXPECT_EQ(sink.lines().size(), 5u);
}

// The threads share one stream and one buffer with no lock of their own, so keeping each thread's
// pieces apart until its line ends is up to the buffer.
TEST(LineSinkBuffer, LinesWrittenInPiecesByManyThreadsStayWhole) {
    RecordingSink sink;
    LineSinkBuffer buffer(sink);
    std::ostream out(&buffer);
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number is captured by value because the loop goes on changing it; the stream by
        // reference, which holds as the threads are joined before it goes.
        threads.emplace_back([&out, t] {
            for (int n = 0; n < kLines; ++n) {
                // One character at a time in part, so that the pieces of threads interleave.
                out << "[thread " << t << "]";
                for (char c : std::string(" line ")) out.put(c);
                out << n << '\n';
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Each line was ended by its thread, so after the joins nothing is still waiting in the
    // buffer: 4 x 300 = 1200 lines.
    const auto lines = sink.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        int t = -1;
        int n = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "[thread %d] line %d", &t, &n), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        // The scan above would accept extra text after the second number; comparing the whole line
        // does not.
        EXPECT_EQ(line, "[thread " + std::to_string(t) + "] line " + std::to_string(n));
        EXPECT_EQ(n, next[t]++) << "each thread's lines in its own order";
    }
}

// Covers a leap day and a moment before 1970: 500 ms before the epoch is 23:59:59.500 of the day
// before, so the split into seconds and milliseconds must round down, not towards zero.
TEST(UtcTimestamp, CalendarAndMilliseconds) {
    using namespace std::chrono;
    const struct {
        sys_time<milliseconds> at;
        const char* text;
    } cases[] = {
        {sys_days{1970y / 1 / 1}, "1970-01-01T00:00:00.000Z"},
        {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z"},
        {sys_days{2026y / 1 / 31} + 12h + 5ms, "2026-01-31T12:00:00.005Z"},
        {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.500Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utc_timestamp(time_point_cast<system_clock::duration>(c.at)), c.text);
    }
    // Below a millisecond is cut, not rounded.
    EXPECT_EQ(utc_timestamp(sys_days{2000y / 3 / 1} + 999999us), "2000-03-01T00:00:00.999Z");
}

}  // namespace
}  // namespace tw::platform
