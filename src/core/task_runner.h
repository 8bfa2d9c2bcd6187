// Runs blocking work (a batch, a probe) off the thread that delivers calls.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tw {

// Runs each job on its own thread and can wait until every job has ended.
class TaskRunner {
  public:
    TaskRunner() = default;
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;
    ~TaskRunner() { wait_all(); }

    // Starts `job` on a new thread. Exceptions a job lets out are swallowed so that they never
    // cross the thread boundary; jobs report failures through their own answers. When no thread
    // can be started the job never runs and the reason is returned, for the caller to answer with.
    std::optional<std::string> spawn(std::function<void()> job);

    // Blocks until no job is running.
    void wait_all();

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

}  // namespace tw
