// A test helper for folder permissions: shows a file or folder's owner and access list as the
// system reads them, in its own text form (SDDL), and the account the helper runs as.
//
//   security_tool.exe show PATH         prints "O:{owner}D:{access list}"
//   security_tool.exe user              prints the security identifier of the account it runs as
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"show") == 0) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD size = 0;
        const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        GetFileSecurityW(argv[2], what, nullptr, 0, &size);
        descriptor = LocalAlloc(LMEM_FIXED, size);
        wchar_t* text = nullptr;
        if (size == 0 || !GetFileSecurityW(argv[2], what, descriptor, size, &size) ||
            !ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, what,
                                                                  &text, nullptr)) {
            std::fwprintf(stderr, L"security_tool: cannot read %ls: error %lu\n", argv[2],
                          GetLastError());
            return 1;
        }
        std::wprintf(L"%ls\n", text);
        return 0;
    }
    if (argc == 2 && std::wcscmp(argv[1], L"user") == 0) {
        HANDLE token = nullptr;
        alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof buffer;
        wchar_t* text = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
            !GetTokenInformation(token, TokenUser, buffer, size, &size) ||
            !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
            std::fwprintf(stderr, L"security_tool: cannot read the user: error %lu\n",
                          GetLastError());
            return 1;
        }
        std::wprintf(L"%ls\n", text);
        return 0;
    }
    std::fwprintf(stderr, L"usage: security_tool.exe show PATH | user\n");
    return 2;
}
