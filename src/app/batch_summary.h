// What an uninstall batch came to, read from its own progress events, in one or two sentences
// for a notice to a user who was not watching.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::app {

class BatchTally {
  public:
    // Takes every event the batch runner sends, from any thread. Answers the summary when the
    // event ends a batch (and starts counting the next one afresh); nothing otherwise.
    std::optional<std::string> observe(std::string_view event,
                                       const nlohmann::ordered_json& payload);

  private:
    struct Seen {
        std::string name;
        std::string status;
        std::string message;
    };
    std::mutex mutex_;
    std::vector<std::string> order_;
    std::map<std::string, Seen> programs_;
};

// The summary of a batch: each program's name, last status and last message, in batch order.
struct BatchOutcome {
    std::string name;
    std::string status;  // "uninstalled", "failed", "not-started" (or still "running")
    std::string message;
};
std::string batch_summary(const std::vector<BatchOutcome>& outcomes);

inline constexpr const char* kBatchNoticeTitle = "Uninstall finished";

}  // namespace tw::app
