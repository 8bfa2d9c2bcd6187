// installer_probe.exe — the installer test's helper, in three roles:
//
//   installer_probe.exe                  a stand-in for an installed tidewick.exe: each start
//                                        adds a line to "<its own path>.started" and ends
//   installer_probe.exe hold FILE DIR    opens FILE without sharing it with anyone, makes
//                                        DIR\held, and keeps it open until DIR\release appears
//                                        (at most two minutes)
//   installer_probe.exe ready PROGRAM [ARGS...]
//                                        starts PROGRAM as the updater starts an installer, with
//                                        its ready signal, and prints "ready" or the error
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/seams.h"
#include "platform/self_process.h"
#include "platform/win32/wide.h"

namespace {

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main() {
    const auto args = tw::platform::program_arguments();
    if (!args) return 125;
    if (args->empty()) {
        const auto self = tw::platform::own_executable_path();
        if (!self) return 124;
        std::ofstream started(std::filesystem::path(tw::platform::win32::widen(*self + ".started")),
                              std::ios::binary | std::ios::app);
        started << "started\n";
        return 0;
    }
    const std::string& role = (*args)[0];
    if (role == "hold" && args->size() == 3) {
        const HANDLE file =
            CreateFileW(tw::platform::win32::widen((*args)[1]).c_str(), GENERIC_READ, 0, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 2;
        const std::wstring dir = tw::platform::win32::widen((*args)[2]);
        std::ofstream(std::filesystem::path(dir + L"\\held"), std::ios::binary) << "held\n";
        for (int i = 0; i < 1200 && !exists(dir + L"\\release"); ++i) Sleep(100);
        CloseHandle(file);
        return 0;
    }
    if (role == "ready" && args->size() >= 2) {
        const std::vector<std::string> rest(args->begin() + 2, args->end());
        const auto failed = tw::platform::start_and_await_ready(
            (*args)[1], rest, "/HANDOFF=", std::chrono::seconds(60));
        std::printf("%s\n", failed ? failed->message.c_str() : "ready");
        return failed ? 1 : 0;
    }
    return 125;
}
