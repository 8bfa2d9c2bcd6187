// The background size probe: measures the install folders of programs the registry gives no size
// for and reports each size as an event. A newer probe supersedes an older one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/event_sink.h"
#include "core/task_runner.h"
#include "platform/filesystem.h"
#include "size/probe_item.h"

namespace tw::size {

inline constexpr const char* kSizeEvent = "program-size";
inline constexpr const char* kSizeFinishedEvent = "program-size-finished";

// Lets a newer size probe supersede an older one: the number of the most recently started probe.
struct SizeProbeGate {
    std::atomic<std::uint64_t> generation{0};
};

// Bytes as whole KiB, rounded up.
std::uint64_t size_kb(std::uint64_t bytes);

// Starts a probe of `items` on its own thread and returns at once. An empty list starts nothing
// and leaves a running probe alone. Returns why, when no thread could be started.
std::optional<std::string> start_size_probe(std::vector<SizeProbeItem> items,
                                            std::shared_ptr<SizeProbeGate> gate, TaskRunner& tasks,
                                            EventSink& events, platform::FileSystem& fs);

// The probe itself, run on the probe's thread: reports as long as `generation` is the gate's.
void run_size_probe(const std::vector<SizeProbeItem>& items, const SizeProbeGate& gate,
                    std::uint64_t generation, EventSink& events, platform::FileSystem& fs);

}  // namespace tw::size
