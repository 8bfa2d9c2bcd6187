#include "core/task_runner.h"

#include <thread>

namespace tw {

void TaskRunner::spawn(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    std::thread([this, job = std::move(job)]() mutable {
        try {
            job();
        } catch (...) {
            // A job answers its own caller; nothing may escape the thread.
        }
        // Release what the job holds before anyone waiting on us may go on and tear down.
        job = nullptr;
        std::lock_guard lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
    }).detach();
}

void TaskRunner::wait_all() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace tw
