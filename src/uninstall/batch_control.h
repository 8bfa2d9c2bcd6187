// What can be asked of a running uninstall batch from outside it, from any thread: skip the
// uninstaller that runs now, stop after it, bring its window to the front; and the time limit an
// uninstaller may run for. The batch runner owns the uninstallers and only consults this: a
// request never touches a process itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace tw::uninstall {

inline constexpr const char* kSkippedByYou = "Skipped by you";

class BatchControl {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `limit_minutes`: how long one uninstaller may run before it is ended as if skipped (none:
    // for as long as it takes). `now` is the clock the limit is measured with.
    explicit BatchControl(std::optional<double> limit_minutes = std::nullopt,
                          Clock now = std::chrono::steady_clock::now);

    // ---- Asked from outside (the page's commands) ----

    // Ends the uninstaller of `id`, if it is the one running now. False otherwise (it has
    // ended, or another one runs): a late request never hits the next program.
    bool skip(std::string_view id);
    // Lets the running uninstaller finish and starts no further one. False when no batch runs.
    bool stop_after_current();
    // Brings the window that the running uninstaller of `id` waits in to the front. Waits for
    // the batch to try, at most `bound`; an error text says why it was not done.
    Result<std::monostate> show_window(std::string_view id, std::chrono::milliseconds bound);

    // ---- Told and asked by the batch runner ----

    void batch_started();
    void batch_ended();
    bool stop_requested() const;
    // The uninstaller of `id` starts now / has ended.
    void program_started(std::string_view id);
    void program_ended();
    // Whether the running uninstaller is to be ended: skipped, or over its time. The first
    // reason given stays, for `end_reason`.
    bool end_requested();
    std::string end_reason() const;
    void window_shown(bool shown);
    bool take_front_request();
    void front_result(bool done, const std::string& why);

  private:
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<std::chrono::milliseconds> limit_;
    std::string limit_text_;
    Clock now_;
    bool batch_running_ = false;
    bool stop_ = false;
    std::optional<std::string> current_;
    std::chrono::steady_clock::time_point started_{};
    bool skip_ = false;
    std::optional<std::string> end_reason_;
    bool window_ = false;
    bool front_requested_ = false;
    std::optional<std::string> front_answer_;  // "" when done, else why not
    unsigned front_round_ = 0;
};

// "5", "0.5": a number of minutes as the user would write it.
std::string minutes_text(double minutes);

}  // namespace tw::uninstall
