/*
 * Keeps requests to a running batch behind one mutex until the batch runner asks for them. Skip
 * and stop are flags that the runner polls through end_requested and stop_requested. Bringing a
 * window to the front goes both ways: show_window sleeps until front_result or program_ended
 * answers it. A request is refused unless the matching batch or program is marked as running.
 */
#include "uninstall/batch_control.h"

#include <cmath>
#include <cstdio>

namespace tw::uninstall {

std::string minutes_text(double minutes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", minutes);
    return buffer;
}

BatchControl::BatchControl(std::optional<double> limit_minutes, Clock now) : now_(std::move(now)) {
    if (limit_minutes) {
        // Rounded to whole milliseconds: 0.5 minutes becomes 30000.
        limit_ = std::chrono::milliseconds(std::llround(*limit_minutes * 60000.0));
        limit_text_ = minutes_text(*limit_minutes);
    }
}

bool BatchControl::skip(std::string_view id) {
    std::lock_guard lock(mutex_);
    // The check and the flag share one lock, so the next program cannot start between them.
    if (!current_ || *current_ != id) return false;
    skip_ = true;
    return true;
}

bool BatchControl::stop_after_current() {
    std::lock_guard lock(mutex_);
    if (!batch_running_) return false;
    stop_ = true;
    return true;
}

Result<std::monostate> BatchControl::show_window(std::string_view id,
                                                 std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    if (!current_ || *current_ != id) return Error{"This uninstaller is no longer running"};
    if (!window_) return Error{"This uninstaller shows no window now"};
    front_requested_ = true;
    front_answer_.reset();
    // The wait releases the mutex, so a second call can come in meanwhile. It raises the number,
    // and the first caller then fails instead of taking the second one's answer.
    const unsigned round = ++front_round_;
    const bool got = answered_.wait_for(
        lock, bound, [&] { return front_round_ != round || front_answer_.has_value(); });
    if (!got || front_round_ != round) {
        front_requested_ = false;
        return Error{"The uninstaller's window could not be reached in time"};
    }
    if (!front_answer_->empty())
        return Error{"The window was not brought to the front: " + *front_answer_};
    return std::monostate{};
}

void BatchControl::batch_started() {
    std::lock_guard lock(mutex_);
    batch_running_ = true;
    stop_ = false;
}

void BatchControl::batch_ended() {
    std::lock_guard lock(mutex_);
    batch_running_ = false;
    stop_ = false;
    current_.reset();
}

bool BatchControl::stop_requested() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

void BatchControl::program_started(std::string_view id) {
    std::lock_guard lock(mutex_);
    current_ = std::string(id);
    started_ = now_();
    // Skip flag and reason are per program; left set, they would end this one at the first poll.
    skip_ = false;
    end_reason_.reset();
    window_ = false;
    front_requested_ = false;
}

void BatchControl::program_ended() {
    std::lock_guard lock(mutex_);
    current_.reset();
    window_ = false;
    // Whoever waits for a window that has gone is answered now.
    if (front_requested_) {
        front_requested_ = false;
        front_answer_ = "the uninstaller has ended";
        answered_.notify_all();
    }
}

bool BatchControl::end_requested() {
    std::lock_guard lock(mutex_);
    if (end_reason_) return true;
    // A skip wins when the time is up as well. With a limit of 0.5, the other branch starts at
    // 30000 ms and gives "Timed out after 0.5 min".
    if (skip_) {
        end_reason_ = kSkippedByYou;
    } else if (limit_ && now_() - started_ >= *limit_) {
        end_reason_ = "Timed out after " + limit_text_ + " min";
    }
    return end_reason_.has_value();
}

std::string BatchControl::end_reason() const {
    std::lock_guard lock(mutex_);
    return end_reason_.value_or(kSkippedByYou);
}

void BatchControl::window_shown(bool shown) {
    std::lock_guard lock(mutex_);
    window_ = shown;
}

bool BatchControl::take_front_request() {
    std::lock_guard lock(mutex_);
    // Read and cleared in one step, so one request leads to one attempt.
    const bool asked = front_requested_;
    front_requested_ = false;
    return asked;
}

void BatchControl::front_result(bool done, const std::string& why) {
    std::lock_guard lock(mutex_);
    // Empty means success to show_window, so a failure without a reason needs some text.
    front_answer_ = done ? std::string() : (why.empty() ? std::string("unknown reason") : why);
    answered_.notify_all();
}

}  // namespace tw::uninstall
