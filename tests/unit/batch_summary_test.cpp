// The notice a batch that ended unseen gives: what it came to, from its own events.
#include <gtest/gtest.h>

#include "app/batch_summary.h"

namespace tw::app {
namespace {

using Json = nlohmann::ordered_json;

// The exit code is null in each payload made here, so no sentence expected below can rest on it.
Json progress(const std::string& id, const std::string& name, const std::string& status,
              const std::string& message = "") {
    return {{"id", id},
            {"displayName", name},
            {"status", status},
            {"message", message},
            {"exitCode", nullptr}};
}

// One tally lives through two batches. Progress events fill it, and the finish event both yields
// the sentence and clears it for the next batch.
TEST(BatchTally, EachProgramCountsByItsLastStatusAndEachBatchAfresh) {
    BatchTally tally;
    // Five progress events but three ids, so the total is 3 and not 5: A ends as uninstalled, B as
    // failed, C as not started. The size event repeats A's id without any status and must leave
    // the count alone.
    const std::vector<std::pair<const char*, Json>> first = {
        {"uninstall-progress", progress("A", "Alpha", "running")},
        {"uninstall-progress", progress("A", "Alpha", "uninstalled")},
        {"uninstall-progress", progress("B", "Beta", "running")},
        {"uninstall-progress", progress("B", "Beta", "failed", "exited with code 1603")},
        {"uninstall-progress",
         progress("C", "Gamma", "not-started", "Not started (stopped by you)")},
        {"program-size", Json{{"id", "A"}, {"estimatedSizeKb", 5}}},
    };
    for (const auto& [event, payload] : first) EXPECT_FALSE(tally.observe(event, payload));
    EXPECT_EQ(tally.observe("uninstall-finished", nullptr),
              "1 of 3 programs uninstalled, 1 failed, 1 not started. Open Tidewick to see why.");

    // The next batch starts from nothing.
    EXPECT_FALSE(tally.observe("uninstall-progress", progress("B", "Beta", "uninstalled")));
    // Beta failed in the first batch. Had anything been left over, the total would be above one
    // and this would be a count, not a sentence with a name.
    EXPECT_EQ(tally.observe("uninstall-finished", nullptr), "Beta was uninstalled.");
}

TEST(BatchTally, Sentences) {
    struct Case {
        std::vector<BatchOutcome> outcomes;
        const char* text;
    } cases[] = {
        {{}, "No program was uninstalled."},
        {{{"Kodiak Tunes", "uninstalled", "Uninstalled"}}, "Kodiak Tunes was uninstalled."},
        {{{"Kodiak Tunes", "failed", "1603: the installer hit a fatal error"}},
         "Kodiak Tunes could not be uninstalled: 1603: the installer hit a fatal error"},
        {{{"Kodiak Tunes", "failed", ""}}, "Kodiak Tunes could not be uninstalled."},
        {{{"Kodiak Tunes", "not-started", "Not started (stopped by you)"}},
         "Kodiak Tunes was not uninstalled (stopped by you)."},
        {{{"", "uninstalled", ""}}, "The program was uninstalled."},
        {{{"A", "uninstalled", ""}, {"B", "uninstalled", ""}}, "2 of 2 programs uninstalled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(batch_summary(c.outcomes), c.text);
    }
}

}  // namespace
}  // namespace tw::app
