// The one event sink of the tests: records every event as {"event", "payload"}, from any thread,
// and lets a test wait for a number of them. `on_event` sees each event as it arrives, for tests
// that keep a view of their own; `throw_on_emit` makes delivery fail, as a page that is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "core/event_sink.h"

namespace tw::testing {

class RecordingSink final : public EventSink {
  public:
    using Json = nlohmann::ordered_json;

    std::function<void(std::string_view, const Json&)> on_event;
    bool throw_on_emit = false;

    Json events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    // Waits (with a generous deadline, against hangs) until `count` events have arrived.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return events_.size() >= count; });
    }

  protected:
    void deliver(std::string_view event, const Json& payload) override {
        {
            std::lock_guard lock(mutex_);
            Json line = Json::object();
            line["event"] = event;
            line["payload"] = payload;
            events_.push_back(std::move(line));
            if (on_event) on_event(event, payload);
            changed_.notify_all();
        }
        if (throw_on_emit) throw std::runtime_error("page gone");
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Json events_ = Json::array();
};

}  // namespace tw::testing
