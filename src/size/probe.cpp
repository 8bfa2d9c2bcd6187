#include "size/probe.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "size/folders.h"
#include "size/measure.h"

namespace tw::size {

std::uint64_t size_kb(std::uint64_t bytes) {
    // Written so that a saturated total does not wrap to 0.
    return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
}

std::optional<std::string> start_size_probe(std::vector<SizeProbeItem> items,
                                            std::shared_ptr<SizeProbeGate> gate, TaskRunner& tasks,
                                            EventSink& events, platform::FileSystem& fs) {
    if (items.empty()) return std::nullopt;
    const std::uint64_t generation = gate->generation.fetch_add(1) + 1;
    return tasks.spawn([items = std::move(items), gate = std::move(gate), generation, &events,
                        &fs] { run_size_probe(items, *gate, generation, events, fs); });
}

void run_size_probe(const std::vector<SizeProbeItem>& items, const SizeProbeGate& gate,
                    std::uint64_t generation, EventSink& events, platform::FileSystem& fs) {
    // Only the latest probe may speak; a superseded one ends quietly at its next check.
    const auto superseded = [&] { return gate.generation.load() != generation; };
    std::unordered_set<std::string> measured;
    for (const SizeProbeItem& item : items) {
        if (superseded()) return;
        const std::optional<std::string> folder = folder_for_item(fs, item);
        if (!folder) continue;
        // A folder shared by several programs is measured once, for the first of them.
        if (!measured.insert(folder_key(fs, *folder)).second) continue;
        const std::uint64_t bytes = measure_folder(fs, *folder);
        if (superseded()) return;
        if (bytes == 0) continue;
        nlohmann::ordered_json payload = nlohmann::ordered_json::object();
        payload["id"] = item.id;
        payload["estimatedSizeKb"] = size_kb(bytes);
        events.emit(kSizeEvent, payload);
    }
    if (!superseded()) events.emit(kSizeFinishedEvent, nullptr);
}

}  // namespace tw::size
