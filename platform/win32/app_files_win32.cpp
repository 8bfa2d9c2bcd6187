// The settings file on Windows: the roaming known folder, whole-file reads, and replacement by a
// flushed temporary file moved over the old one with write-through.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/app_files.h"
#include "platform/os_error.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#include "text/text.h"

namespace tw::platform {

namespace {

using win32::narrow;
using win32::UniqueHandle;
using win32::widen;

Error last_error() {
    return Error{format_os_error(GetLastError())};
}

class Win32AppFiles final : public AppFiles {
  public:
    std::optional<std::string> roaming_app_data() override {
        PWSTR path = nullptr;
        const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
        std::optional<std::string> folder;
        if (SUCCEEDED(result) && path != nullptr) folder = narrow(path);
        CoTaskMemFree(path);
        return folder;
    }

    std::optional<std::string> current_directory() override {
        const DWORD needed = GetCurrentDirectoryW(0, nullptr);
        if (needed == 0) return std::nullopt;
        std::wstring buffer(needed, L'\0');
        const DWORD length = GetCurrentDirectoryW(needed, buffer.data());
        if (length == 0 || length >= needed) return std::nullopt;
        buffer.resize(length);
        return narrow(buffer);
    }

    bool exists(std::string_view path) override {
        WIN32_FILE_ATTRIBUTE_DATA data;
        return GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data) != 0;
    }

    Result<std::string> read_text(std::string_view path) override {
        UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return last_error();
        std::string bytes;
        char buffer[16384];
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return last_error();
            if (read == 0) break;
            bytes.append(buffer, read);
        }
        if (!text::utf8_to_utf16(bytes)) return Error{"stream did not contain valid UTF-8"};
        return bytes;
    }

    std::optional<Error> create_folders(std::string_view folder) override {
        const std::wstring wide = widen(folder);
        if (wide.empty()) return std::nullopt;
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
            return Error{format_os_error(ERROR_ALREADY_EXISTS)};
        }
        const std::string parent = parent_folder(folder);
        // A drive root ("C:") or the top of a share has no parent worth creating.
        if (!parent.empty() && parent.size() < folder.size() && parent.back() != ':') {
            if (auto failed = create_folders(parent)) return failed;
        }
        if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return last_error();
        }
        return std::nullopt;
    }

    std::optional<Error> replace_file(std::string_view path, std::string_view bytes) override {
        const std::wstring target = widen(path);
        const std::wstring temporary = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) +
                                       L"-" + std::to_wstring(GetCurrentThreadId());
        {
            UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file.valid()) return last_error();
            std::size_t written_total = 0;
            while (written_total < bytes.size()) {
                const DWORD chunk = static_cast<DWORD>(
                    std::min<std::size_t>(bytes.size() - written_total, 1u << 20));
                DWORD written = 0;
                if (!WriteFile(file.get(), bytes.data() + written_total, chunk, &written,
                               nullptr)) {
                    Error error = last_error();
                    file.reset();
                    DeleteFileW(temporary.c_str());
                    return error;
                }
                written_total += written;
            }
            if (!FlushFileBuffers(file.get())) {
                Error error = last_error();
                file.reset();
                DeleteFileW(temporary.c_str());
                return error;
            }
        }
        if (!MoveFileExW(temporary.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            Error error = last_error();
            DeleteFileW(temporary.c_str());
            return error;
        }
        return std::nullopt;
    }
};

}  // namespace

AppFiles& system_app_files() {
    static Win32AppFiles files;
    return files;
}

}  // namespace tw::platform
