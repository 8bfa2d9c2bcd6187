/*
 * Builds and compares paths, and tells from an open handle whether it is the file or folder
 * expected.
 */
#include "platform/win32/own_names.h"

#include "platform/win32/filesystem_win32.h"

namespace tw::platform::win32 {

std::wstring child_path(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'\\') return folder + name;
    return folder + L"\\" + name;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

Found what_is(HANDLE handle, const std::wstring& expected, bool folder) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return Found::Other;
    // Tested before the kind, so a link to a folder is reported as Link even when a file was asked
    // for.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Found::Link;
    if (((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) return Found::Other;
    if (!same_path(final_path_of(handle), expected)) return Found::Other;
    if (!folder && info.nNumberOfLinks != 1) return Found::SecondName;
    return Found::Itself;
}

}  // namespace tw::platform::win32
