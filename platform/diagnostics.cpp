/*
 * Turns stream output into whole lines for a sink and formats timestamps. Single characters and
 * blocks both end up in take, which collects text per thread under one mutex.
 */
#include "platform/diagnostics.h"

#include <cstdio>

namespace tw::platform {

LineSinkBuffer::~LineSinkBuffer() {
    for (auto& [thread, line] : pending_) {
        if (!line.empty()) sink_.write_line(line);
    }
}

LineSinkBuffer::int_type LineSinkBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    take(std::string_view(&ch, 1));
    return c;
}

std::streamsize LineSinkBuffer::xsputn(const char* text, std::streamsize count) {
    if (count > 0) take(std::string_view(text, static_cast<std::size_t>(count)));
    return count;
}

void LineSinkBuffer::take(std::string_view text) {
    // The lock is held through write_line too, so a sink must not write back into this buffer: the
    // same thread would lock the mutex twice.
    std::lock_guard lock(mutex_);
    std::string& line = pending_[std::this_thread::get_id()];
    for (;;) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            line.append(text);
            return;
        }
        line.append(text.substr(0, end));
        // Checked on the collected line, so a "\r" that came in an earlier piece is dropped as
        // well.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        sink_.write_line(line);
        line.clear();
        text.remove_prefix(end + 1);
    }
}

std::string utc_timestamp(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    // floor rounds towards the past, so one millisecond before 1970 gives 23:59:59.999 of the day
    // before, not a negative time.
    const auto millis = floor<milliseconds>(at);
    const auto day = floor<days>(millis);
    const year_month_day date(day);
    const hh_mm_ss time(millis - day);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()),
                  int(time.subseconds().count()));
    return text;
}

}  // namespace tw::platform
