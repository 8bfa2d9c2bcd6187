// Holds the Windows Installer's busy mutex, Global\_MSIExecute, as another installation would,
// for the Wine tests of a Windows Installer removal that has to wait. Made like the system's own:
// its owner is Administrators. Prints "held" once it holds the mutex, then waits for a line (or
// the end) of standard input, lets go, prints "released" and exits 0. Exits 1, saying why, when
// the mutex cannot be made or already exists.
#include <windows.h>
#include <sddl.h>

#include <cstdio>

int wmain() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"O:BAD:(A;;GA;;;BA)(A;;GA;;;SY)(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) {
        std::printf("error descriptor %lu\n", GetLastError());
        return 1;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE mutex = CreateMutexW(&attributes, TRUE, L"Global\\_MSIExecute");
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (mutex == nullptr || error == ERROR_ALREADY_EXISTS) {
        std::printf("error mutex %lu\n", error);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char byte = 0;
    DWORD got = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}
