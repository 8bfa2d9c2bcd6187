#include "core/task_runner.h"

#include <exception>
#include <thread>

namespace tw {

std::optional<std::string> TaskRunner::spawn(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    std::thread worker;
    try {
        worker = std::thread([this, job = std::move(job)]() mutable {
            try {
                job();
            } catch (...) {
                // A job answers its own caller; nothing may escape the thread.
            }
            // Release what the job holds before anyone waiting on us may go on and tear down.
            job = nullptr;
            std::lock_guard lock(mutex_);
            if (--running_ == 0) idle_.notify_all();
        });
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
        return std::string(e.what());
    }
    worker.detach();
    return std::nullopt;
}

void TaskRunner::wait_all() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace tw
