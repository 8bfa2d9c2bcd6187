// What command bodies receive from the host: a way to send events to the page, a place to run
// blocking background work, and the shared states registered at start-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tw::app {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Delivers an event to the page. Delivery failures are the sink's to swallow.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// Lets a newer size probe supersede an older one: the number of the most recently started probe.
struct SizeProbeGate {
    std::atomic<std::uint64_t> generation{0};
};

// Runs blocking work, each job on its own thread, and can wait until every job has ended.
class TaskRunner {
public:
    TaskRunner() = default;
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;
    ~TaskRunner() { wait_all(); }

    // Starts `job` on a new thread. Exceptions a job lets out are swallowed so that they never
    // cross the thread boundary; jobs report failures through their own answers.
    void spawn(std::function<void()> job);

    // Blocks until no job is running.
    void wait_all();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

}  // namespace tw::app
