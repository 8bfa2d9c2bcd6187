// File helpers of the Wine tests: this test program's folder, and whole files read and written
// by UTF-8 path.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/wide.h"

namespace tw::testing {

// The folder of the running test program, where the build puts the helper programs too.
inline std::string module_folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    return platform::win32::narrow(s.substr(0, s.find_last_of(L'\\')));
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(std::filesystem::path(platform::win32::widen(path)), std::ios::binary);
    out << content;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(std::filesystem::path(platform::win32::widen(path)), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tw::testing
