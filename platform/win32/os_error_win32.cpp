/*
 * Turns a Windows error code into text with its number, so 5 reads like "Access is denied. (os
 * error 5)" on an English system.
 */
#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace tw::platform {

std::string system_error_message(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // buffer, hence the cast; LocalFree releases it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return "Unknown error";
    std::wstring text(buffer, length);
    LocalFree(buffer);
    // System messages end in a line break, which would split the joined text.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return win32::narrow(text);
}

std::string format_os_error(std::uint32_t code) {
    return system_error_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tw::platform
