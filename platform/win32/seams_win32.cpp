/*
 * Supplies the Windows implementations of the registry, file system and process launcher as one
 * set, with helpers that read the arguments, narrow the DLL search and set up the output streams.
 */
#include "platform/seams.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/os_error.h"
#include "platform/win32/filesystem_win32.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/wide.h"

namespace tw::platform {

struct SystemSeams::Owned {
    win32::Win32Registry registry;
    win32::Win32FileSystem files;
    win32::Win32Launcher launcher;
};

SystemSeams::SystemSeams()
    : owned_(std::make_unique<Owned>()),
      seams_{owned_->registry, owned_->files, owned_->launcher} {}

// Defined here because destroying owned_ needs the complete Owned type.
SystemSeams::~SystemSeams() = default;

std::optional<std::vector<std::string>> program_arguments() {
    int count = 0;
    LPWSTR* wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_args == nullptr) return std::nullopt;
    std::vector<std::string> args;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < count; ++i) args.push_back(win32::narrow(wide_args[i]));
    LocalFree(wide_args);
    return args;
}

std::optional<std::string> restrict_dll_search() {
    if (SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return std::nullopt;
    return "cannot restrict DLL loading to the system folder: " + format_os_error(GetLastError());
}

// Text mode would write each "\n" as "\r\n".
void use_binary_standard_streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace tw::platform
