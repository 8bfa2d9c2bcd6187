// dll_search_probe.exe [--restricted] NAME... — loads each DLL NAME by its bare name, as a
// program or a system DLL does when it loads a library lazily, and prints one line per name:
// "NAME loaded PATH" or "NAME not loaded". With --restricted it first restricts the search the
// way both Tidewick programs do at start.
#include <windows.h>

#include <iostream>
#include <string>

#include "platform/seams.h"
#include "platform/win32/wide.h"

int main() {
    tw::platform::use_binary_standard_streams();
    auto args = tw::platform::program_arguments();
    if (!args || args->empty()) return 125;
    std::size_t first = 0;
    if ((*args)[0] == "--restricted") {
        if (const auto error = tw::platform::restrict_dll_search()) {
            std::cout << "restriction failed: " << *error << "\n";
            return 1;
        }
        first = 1;
    }
    for (std::size_t i = first; i < args->size(); ++i) {
        const std::string& name = (*args)[i];
        const HMODULE module = LoadLibraryW(tw::platform::win32::widen(name).c_str());
        if (module == nullptr) {
            std::cout << name << " not loaded\n";
            continue;
        }
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
        std::cout << name << " loaded "
                  << tw::platform::win32::narrow(std::wstring_view(path, length)) << "\n";
    }
    return 0;
}
