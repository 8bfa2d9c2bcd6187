// name_squatter.exe READY_FILE NAME... — a program of any user that takes object names Tidewick
// uses: creates a mutex under each NAME as an ordinary program would (default security, owned by
// its creator), writes READY_FILE once it holds them all, and keeps them until it is ended (at
// most ten minutes). Exits 1 without writing READY_FILE when a name cannot be taken.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/seams.h"
#include "platform/win32/wide.h"

int main() {
    const auto args = tw::platform::program_arguments();
    if (!args || args->size() < 2) return 125;
    for (std::size_t i = 1; i < args->size(); ++i) {
        if (CreateMutexW(nullptr, TRUE, tw::platform::win32::widen((*args)[i]).c_str()) ==
            nullptr) {
            std::fprintf(stderr, "cannot take %s: error %lu\n", (*args)[i].c_str(), GetLastError());
            return 1;
        }
    }
    const HANDLE ready = CreateFileW(tw::platform::win32::widen((*args)[0]).c_str(), GENERIC_WRITE,
                                     0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    Sleep(10 * 60 * 1000);
    return 0;
}
