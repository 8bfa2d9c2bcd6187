// tidewick-cmd.exe: runs one command from a script or a test, exactly as the page would.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "app/cmd_tool.h"
#include "platform/win32/filesystem_win32.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/wide.h"

int main() {
    // Lines end in a bare line feed and text is UTF-8, whatever the console's code page.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    int count = 0;
    LPWSTR* wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_args == nullptr) {
        std::cerr << "tidewick-cmd: cannot read the command line\n";
        return tw::app::kExitUsage;
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(tw::platform::win32::narrow(wide_args[i]));
    LocalFree(wide_args);

    tw::platform::win32::Win32Registry registry;
    tw::platform::win32::Win32FileSystem files;
    tw::platform::win32::Win32Launcher launcher;
    tw::app::Seams os{registry, files, launcher};
    return tw::app::run_command_tool(args, os, std::cout, std::cerr);
}
