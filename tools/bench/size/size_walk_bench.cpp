// The native walker against `du -s --apparent-size -B1` on the same tree, in the same run.
// The tree's path comes from the environment variable TIDEWICK_BENCH_TREE (run.sh makes it).
// Each benchmark reports the byte total it found as the counter "bytes".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/filesystem_posix.h"
#include "size/measure.h"

namespace {

std::string tree() {
    const char* path = std::getenv("TIDEWICK_BENCH_TREE");
    return path != nullptr ? path : "";
}

void BM_Du(benchmark::State& state) {
    const std::string command = "du -s --apparent-size -B1 '" + tree() + "'";
    double bytes = 0;
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("cannot start du");
            return;
        }
        unsigned long long total = 0;
        if (std::fscanf(pipe, "%llu", &total) != 1) state.SkipWithError("no total from du");
        pclose(pipe);
        bytes = static_cast<double>(total);
    }
    state.counters["bytes"] = bytes;
}

void BM_Walker(benchmark::State& state) {
    tw::platform::posix::PosixFileSystem fs;
    const std::string folder = tree();
    double bytes = 0;
    for (auto _ : state) {
        const std::uint64_t total = tw::size::measure_folder(fs, folder);
        benchmark::DoNotOptimize(total);
        bytes = static_cast<double>(total);
    }
    state.counters["bytes"] = bytes;
}

// Wall time: du runs in a child process.
BENCHMARK(BM_Du)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Walker)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
