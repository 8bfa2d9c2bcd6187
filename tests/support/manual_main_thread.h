// The main thread of the tests: work posted from any thread waits in a queue until the test runs
// it, so a test decides exactly when the UI thread's share of the work happens.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/main_thread.h"

namespace tw::testing {

class ManualMainThread final : public platform::MainThread {
  public:
    bool post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        return true;
    }
    int run() override { return 0; }
    void quit(int status) override { quit_status = status; }
    // Runs what was posted, including what that work posts in turn.
    void run_posted() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }
    std::optional<int> quit_status;

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace tw::testing
