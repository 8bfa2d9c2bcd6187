// The settings file on Windows: the roaming known folder, and whole-file reads and replacements
// that never pass through a link someone planted below it. The program runs as administrator and
// the roaming folder is the user's to change, so a link there could otherwise lead a write into
// the system's folders or a read out of a file the user may not see.
#include "platform/win32/app_files_win32.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/random.h"
#include "platform/win32/filesystem_win32.h"
#include "platform/win32/own_names.h"
#include "platform/win32/known_folder.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#include "text/text.h"

namespace tw::platform {

namespace win32 {

namespace {

Error last_error() {
    return Error{format_os_error(GetLastError())};
}

constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Held without delete sharing: while we hold a folder, it cannot be renamed away and replaced.
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kAsItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// An open folder and its final path.
struct HeldFolder {
    UniqueHandle handle;
    std::wstring final;
};

Error not_plain(const std::wstring& path, const char* what) {
    return Error{narrow(path) + " is " + what +
                 ", or is reached through one; it is neither read nor written"};
}

Error refusal(const std::wstring& path, Found found, bool folder) {
    switch (found) {
        case Found::Link:
            return not_plain(path, "a link or junction");
        case Found::SecondName:
            return not_plain(path, "a second name of another file");
        case Found::Other:
        case Found::Itself:
            break;
    }
    return not_plain(path, folder ? "not a plain folder" : "not a plain file");
}

// The base as the system names it, then each of `count` names below it, made when `create` and
// missing, opened as itself while the one above is held.
Result<HeldFolder> open_folders(const AnchoredPath& where, std::size_t count, bool create) {
    HeldFolder current;
    current.handle =
        UniqueHandle(CreateFileW(widen(where.base).c_str(), kFolderAccess, kFolderShare, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!current.handle.valid()) return last_error();
    current.final = final_path_of(current.handle.get());
    if (current.final.empty()) return last_error();
    for (std::size_t i = 0; i < count; ++i) {
        const std::wstring path = child_path(current.final, widen(where.names[i]));
        // Made only where nothing has the name: a link there, dangling or not, is not followed.
        if (create) CreateDirectoryW(path.c_str(), nullptr);
        UniqueHandle next(CreateFileW(path.c_str(), kFolderAccess, kFolderShare, nullptr,
                                      OPEN_EXISTING, kAsItself, nullptr));
        if (!next.valid()) return last_error();
        const Found found = what_is(next.get(), path, true);
        if (found != Found::Itself) return refusal(path, found, true);
        current.handle = std::move(next);
        current.final = path;
    }
    return current;
}

Result<AnchoredPath> anchored(const std::optional<std::string>& anchor, std::string_view path) {
    std::optional<AnchoredPath> where = anchor_path(anchor, path);
    if (!where) return Error{std::string(path) + " does not name a file in a folder"};
    return std::move(*where);
}

// Whatever has the name `path` now, opened as itself without reading it; nothing when nothing
// has it. Fails on any other error.
Result<UniqueHandle> open_existing(const std::wstring& path) {
    UniqueHandle entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, kAsItself, nullptr));
    if (entry.valid()) return entry;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return UniqueHandle();
    return Error{format_os_error(error)};
}

void delete_by_handle(HANDLE handle) {
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone);
}

}  // namespace

std::optional<std::string> AnchoredAppFiles::current_directory() {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return std::nullopt;
    std::wstring buffer(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, buffer.data());
    if (length == 0 || length >= needed) return std::nullopt;
    buffer.resize(length);
    return narrow(buffer);
}

bool AnchoredAppFiles::exists(std::string_view path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

Result<std::string> AnchoredAppFiles::read_text(std::string_view path, std::size_t max_bytes) {
    Result<AnchoredPath> where = anchored(anchor_, path);
    if (!where) return Error{where.error()};
    Result<HeldFolder> folder = open_folders(where.value(), where.value().names.size() - 1, false);
    if (!folder) return Error{folder.error()};
    const std::wstring name = child_path(folder.value().final, widen(where.value().names.back()));
    // Without backup semantics: a folder is not opened, and no privilege passes over the file's
    // own access rules.
    UniqueHandle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return last_error();
    if (const Found found = what_is(file.get(), name, false); found != Found::Itself) {
        return refusal(name, found, false);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return last_error();
    if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
        return Error{file_too_large_reason(max_bytes)};
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return last_error();
        if (read == 0) break;
        bytes.append(buffer, read);
        // It may have grown since its size was asked.
        if (bytes.size() > max_bytes) return Error{file_too_large_reason(max_bytes)};
    }
    if (!text::utf8_to_utf16(bytes)) return Error{"stream did not contain valid UTF-8"};
    return bytes;
}

std::optional<Error> AnchoredAppFiles::create_folders(std::string_view folder) {
    if (folder.empty()) return std::nullopt;
    if (std::optional<AnchoredPath> where = anchor_path(anchor_, folder);
        where && where->below_anchor) {
        Result<HeldFolder> made = open_folders(*where, where->names.size(), true);
        if (!made) return Error{made.error()};
        return std::nullopt;
    }
    // Elsewhere (the current folder, when the system names no roaming folder) the folders are
    // the system's answer, made as they are named.
    const std::wstring wide = widen(folder);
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

std::optional<Error> AnchoredAppFiles::replace_file(std::string_view path, std::string_view bytes) {
    Result<AnchoredPath> where = anchored(anchor_, path);
    if (!where) return Error{where.error()};
    // Held until the end: while it is, the folder cannot be renamed away and replaced.
    Result<HeldFolder> folder = open_folders(where.value(), where.value().names.size() - 1, false);
    if (!folder) return Error{folder.error()};
    const std::wstring target = child_path(folder.value().final, widen(where.value().names.back()));

    // What has the file's name now must be the file itself, or nothing.
    const auto check_target = [&target]() -> std::optional<Error> {
        Result<UniqueHandle> existing = open_existing(target);
        if (!existing) return Error{existing.error()};
        if (!existing.value().valid()) return std::nullopt;
        const Found found = what_is(existing.value().get(), target, false);
        if (found != Found::Itself) return refusal(target, found, false);
        return std::nullopt;
    };
    if (std::optional<Error> refused = check_target()) return refused;

    Result<std::string> random = secure_random_bytes(kTemporaryNameRandomBytes);
    if (!random) return Error{random.error()};
    const std::wstring temporary =
        child_path(folder.value().final,
                   widen(temporary_file_name(where.value().names.back(), random.value())));
    // A new name only: CREATE_NEW fails on anything there, a dangling link included.
    UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE | SYNCHRONIZE, 0,
                                  nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return last_error();
    const auto fail = [&file](Error error) -> std::optional<Error> {
        delete_by_handle(file.get());
        return error;
    };
    if (what_is(file.get(), temporary, false) != Found::Itself) {
        return fail(refusal(temporary, Found::Other, false));
    }
    if (!write_all(file.get(), bytes) || !FlushFileBuffers(file.get())) return fail(last_error());
    if (std::optional<Error> refused = check_target()) return fail(*refused);

    // The file we wrote is renamed through its own handle, inside the folder we hold: whatever
    // has the name by now is replaced as a name, never written through.
    if (!rename_by_handle(file.get(), target)) return fail(last_error());
    return std::nullopt;
}

}  // namespace win32

AppFiles& system_app_files() {
    static win32::AnchoredAppFiles files(win32::known_folder(FOLDERID_RoamingAppData));
    return files;
}

}  // namespace tw::platform
