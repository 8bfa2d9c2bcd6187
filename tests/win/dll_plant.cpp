// A DLL planted where a program must never take one from (its own folder, the current folder, a
// folder of PATH) under the name of a DLL a program may look for. Loaded anywhere, it leaves a
// marker beside itself, "<its own path>.loaded", holding the path of the program that loaded it.
#include <windows.h>

namespace {

void leave_marker(HINSTANCE self) {
    wchar_t marker[MAX_PATH + 8];
    const DWORD length = GetModuleFileNameW(self, marker, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    lstrcpyW(marker + length, L".loaded");
    const HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    wchar_t program[MAX_PATH];
    const DWORD program_length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    DWORD written = 0;
    WriteFile(file, program, program_length * sizeof(wchar_t), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) leave_marker(self);
    return TRUE;
}
