/*
 * Folds an uninstall batch's events into one outcome per program and words the result for a
 * notice. observe() keeps the latest details under each id, and the order of first appearance
 * separately, because the map sorts by id. The finishing event turns both into a list for
 * batch_summary(), which touches no shared state, and empties the tally. One lock spans each
 * observe() call, so no progress event can slip in between summing up and clearing.
 */
#include "app/batch_summary.h"

#include "app/product.h"
#include "uninstall/batch.h"

namespace tw::app {

namespace {

// A missing key or a value that is not a string reads as empty text instead of throwing.
std::string text_member(const nlohmann::ordered_json& payload, const char* key) {
    if (!payload.is_object()) return {};
    const auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<std::string> BatchTally::observe(std::string_view event,
                                               const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex_);
    if (event == uninstall::kProgressEvent) {
        const std::string id = text_member(payload, "id");
        if (id.empty()) return std::nullopt;
        auto [it, added] = programs_.try_emplace(id);
        // Only an id's first event adds it here, so repeated progress never counts a program
        // twice.
        if (added) order_.push_back(id);
        // Replaces all three fields: a later event without a message clears the earlier one.
        it->second = {text_member(payload, "displayName"), text_member(payload, "status"),
                      text_member(payload, "message")};
        return std::nullopt;
    }
    if (event != uninstall::kFinishedEvent) return std::nullopt;
    std::vector<BatchOutcome> outcomes;
    for (const std::string& id : order_) {
        const Seen& seen = programs_[id];
        outcomes.push_back({seen.name, seen.status, seen.message});
    }
    order_.clear();
    programs_.clear();
    return batch_summary(outcomes);
}

std::string batch_summary(const std::vector<BatchOutcome>& outcomes) {
    if (outcomes.empty()) return "No program was uninstalled.";
    if (outcomes.size() == 1) {
        const BatchOutcome& only = outcomes.front();
        const std::string name = only.name.empty() ? "The program" : only.name;
        if (only.status == "uninstalled") return name + " was uninstalled.";
        if (only.status == "not-started") return name + " was not uninstalled (stopped by you).";
        return name + " could not be uninstalled" +
               (only.message.empty() ? std::string(".") : ": " + only.message);
    }
    std::size_t removed = 0, failed = 0, not_started = 0;
    for (const BatchOutcome& each : outcomes) {
        if (each.status == "uninstalled") {
            ++removed;
        } else if (each.status == "not-started") {
            ++not_started;
        } else {
            // Any other status lands here, even a program still "running" when the batch finished.
            ++failed;
        }
    }
    // One uninstalled, one failed and one not started give "1 of 3 programs uninstalled, 1 failed,
    // 1 not started."
    std::string text = std::to_string(removed) + " of " +
                       count_of(outcomes.size(), "program", "programs") + " uninstalled";
    if (failed > 0) text += ", " + std::to_string(failed) + " failed";
    if (not_started > 0) text += ", " + std::to_string(not_started) + " not started";
    text += ".";
    if (failed > 0) text += " Open " + std::string(kProductName) + " to see why.";
    return text;
}

}  // namespace tw::app
