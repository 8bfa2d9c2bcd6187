/*
 * Opens a log file for appending and hands it out as an object that owns the handle; it also reads
 * the computer's name. open_append_file judges the opened handle, not the path, so the file it
 * checked is the very one append later writes to. Failures come back as Error values, except in
 * computer_name, which gives an empty string.
 */
#include <windows.h>

#include "platform/log_file.h"
#include "platform/os_error.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

class Win32AppendFile final : public AppendFile {
  public:
    explicit Win32AppendFile(win32::UniqueHandle file) : file_(std::move(file)) {}
    std::optional<Error> append(std::string_view bytes) override {
        // WriteFile takes its length as a DWORD, so the cast below would cut a larger size and
        // write only part of the line.
        if (bytes.size() > MAXDWORD) return Error{"A log line is too long"};
        DWORD written = 0;
        if (!WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) ||
            written != bytes.size()) {
            return Error{format_os_error(GetLastError())};
        }
        return std::nullopt;
    }

  private:
    win32::UniqueHandle file_;
};

}  // namespace

std::string computer_name() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On input size counts the terminator, on success it does not: for a machine called PC7 it
    // goes from 16 to 3.
    if (!GetComputerNameW(name, &size)) return {};
    return win32::narrow(std::wstring_view(name, size));
}

Result<std::unique_ptr<AppendFile>> open_append_file(const std::string& path) {
    const std::wstring wide = win32::widen(path);
    if (wide.empty()) return Error{"The log file's name is not valid text"};
    // Appending only (FILE_APPEND_DATA without FILE_WRITE_DATA): every write lands at the end.
    // The reparse point itself is opened, never what it points to, and then refused.
    HANDLE raw = CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        return Error{"Cannot open the log file " + path + ": " + format_os_error(GetLastError())};
    }
    // Owned from here on, so each refusal below closes the handle on return.
    win32::UniqueHandle file(raw);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        return Error{"Cannot read the log file " + path + ": " + format_os_error(GetLastError())};
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return Error{"The log file " + path + " is a folder or a link; not written"};
    }
    // A newly made file has one name; with a count of 2, lines appended here would also show up
    // under the other name.
    if (info.nNumberOfLinks > 1) {
        return Error{"The log file " + path + " has other names (hard links); not written"};
    }
    return std::unique_ptr<AppendFile>(new Win32AppendFile(std::move(file)));
}

}  // namespace tw::platform
