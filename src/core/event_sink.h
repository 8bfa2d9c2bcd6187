// Where events for the page go. Senders call emit() from any thread, also several at once; a
// sink that needs an order or a lock provides it itself. Delivery failures are the sink's
// business: emit() never throws, so a sender never has to guard a report it cannot retract.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace tw {

class EventSink {
  public:
    virtual ~EventSink() = default;

    // Hands the event to deliver(); whatever deliver() throws is dropped here.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) noexcept {
        try {
            deliver(event, payload);
        } catch (...) {
            // A page that cannot be reached must not stop the work that reports to it.
        }
    }

  protected:
    // Called from any thread, possibly concurrently.
    virtual void deliver(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace tw
