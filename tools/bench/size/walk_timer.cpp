// walk_timer FOLDER REPETITIONS: walks FOLDER with the product's walker REPETITIONS times and
// prints one JSON line with the byte total and the fastest and median walk in seconds. Built for
// both platforms so that the Win32 walker under Wine and the native walker time the same tree.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "size/measure.h"
#ifdef _WIN32
#include "platform/win32/filesystem_win32.h"
using FileSystem = tw::platform::win32::Win32FileSystem;
#else
#include "platform/posix/filesystem_posix.h"
using FileSystem = tw::platform::posix::PosixFileSystem;
#endif

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: walk_timer FOLDER REPETITIONS\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int repetitions = std::max(1, std::atoi(argv[2]));
    FileSystem fs;
    std::vector<double> seconds;
    std::uint64_t bytes = 0;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        bytes = tw::size::measure_folder(fs, folder);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("{\"bytes\": %llu, \"min_s\": %.6f, \"median_s\": %.6f}\n",
                static_cast<unsigned long long>(bytes), seconds.front(),
                seconds[seconds.size() / 2]);
    return 0;
}
