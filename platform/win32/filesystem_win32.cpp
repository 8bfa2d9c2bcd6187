/*
 * Answers questions about paths and supplies a few operations on open handles. The single-path
 * queries open the path for metadata through one helper that follows links, so they describe the
 * target; a listing instead takes what the folder's own records say, so a link appears there with
 * its own attributes and tag. The handle functions neither open nor close what they are given: the
 * caller keeps ownership, and the log file builds on them for writing, rolling and checking where
 * a handle really leads.
 */
#include "platform/win32/filesystem_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/win32/folder_security_win32.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#include "text/windows_path.h"

namespace tw::platform::win32 {

namespace {

// Opens a file or folder for reading its metadata only. Backup semantics let a folder be opened;
// without FILE_FLAG_OPEN_REPARSE_POINT the open follows links and junctions to their target.
UniqueHandle open_for_metadata(std::string_view path) {
    std::wstring wide = widen(path);
    if (wide.empty()) return UniqueHandle();
    // A long path is only reachable with the extended-length marker, which wants backslashes.
    if (wide.size() >= MAX_PATH && text::is_drive_absolute(std::wstring_view(wide))) {
        for (wchar_t& c : wide) {
            if (c == L'/') c = L'\\';
        }
        wide.insert(0, L"\\\\?\\");
    }
    // Asking for attributes alone, with all sharing allowed, lets this succeed on files that
    // others hold open for writing or without sharing. It also keeps this handle from blocking
    // their reads, writes or deletes.
    return UniqueHandle(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The search pattern for a folder. Paths near MAX_PATH only work with the extended-length
// marker, which in turn wants backslashes throughout; deep trees (package caches) get there.
std::wstring search_pattern(std::wstring folder) {
    if (!folder.empty() && !text::is_path_separator(folder.back())) folder += L'\\';
    folder += L'*';
    // Measured after the separator and star are added, since the whole pattern is what must fit: a
    // folder of 258 characters becomes a pattern of 260 and gets the marker.
    if (folder.size() >= MAX_PATH && text::is_drive_absolute(std::wstring_view(folder))) {
        for (wchar_t& c : folder) {
            if (c == L'/') c = L'\\';
        }
        folder.insert(0, L"\\\\?\\");
    }
    return folder;
}

// The tests run left to right and stop at the terminator, so a short name is not read past its
// end. Names such as .git or ... do not match.
bool is_dot_or_dotdot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

// Opens the path first and sorts the error code only if that fails. As the open follows links, a
// link to a folder is a Directory and a dangling one is NotFound.
PathKind Win32FileSystem::probe_path(std::string_view path) {
    if (path.empty()) return PathKind::Unknown;
    const UniqueHandle file = open_for_metadata(path);
    if (file.valid()) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file.get(), &info)) return PathKind::Unknown;
        return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory
                                                                       : PathKind::RegularFile;
    }
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return PathKind::NotFound;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return PathKind::InvalidName;
        // Here the drive, share or device is what cannot be reached, so nothing is known about the
        // file; this must stay distinct from NotFound.
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_NOT_READY:
        case ERROR_DEV_NOT_EXIST:
            return PathKind::VolumeUnavailable;
        default:
            return PathKind::Unknown;
    }
}

// False covers a missing path, a file and a failed open alike; probe_path tells them apart.
bool Win32FileSystem::is_directory(std::string_view path) {
    const UniqueHandle handle = open_for_metadata(path);
    if (!handle.valid()) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(handle.get(), &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Loops because one call may take fewer bytes than offered. On failure, earlier chunks may already
// be written. Empty input succeeds without a call.
bool write_all(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        // Capping at 1 MiB keeps the size within a DWORD; 2.5 MiB goes out as 1, 1 and 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool rename_by_handle(HANDLE handle, const std::wstring& target) {
    // The structure ends in a one-character name array, so adding the whole target leaves room for
    // a terminator, which the vector's zero fill supplies.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    // Counted in bytes and without the terminator: a target of 10 characters gives 20.
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.data(), rename->FileNameLength);
    return SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

std::wstring final_path_of(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    // Retried because the file may be moved to a longer path between calls. A path of 300
    // characters first returns 301, the buffer grows to 302, and the second call fits.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return {};
        // On success the length excludes the terminator; when the buffer is too small it is the
        // size needed, terminator included.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
    return {};
}

std::optional<std::string> Win32FileSystem::final_path(std::string_view path) {
    const UniqueHandle handle = open_for_metadata(path);
    if (!handle.valid()) return std::nullopt;
    const std::wstring found = final_path_of(handle.get());
    if (found.empty()) return std::nullopt;
    return narrow(found);
}

// Volume serial number plus file index identify the folder itself, so two paths that reach one
// folder, through a junction for instance, give equal ids. Files give nullopt.
std::optional<DirectoryId> Win32FileSystem::directory_id(std::string_view path) {
    const UniqueHandle handle = open_for_metadata(path);
    if (!handle.valid()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle.get(), &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::nullopt;
    }
    return DirectoryId{
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Returns false only if the listing cannot start; a folder with no entries, or a visitor that
// stops early, gives true.
bool Win32FileSystem::list_directory(std::string_view directory, DirectoryVisitor& visitor) {
    const std::wstring folder = widen(directory);
    if (folder.empty()) return false;
    WIN32_FIND_DATAW data{};
    const UniqueFindHandle find(FindFirstFileExW(search_pattern(folder).c_str(), FindExInfoBasic,
                                                 &data, FindExSearchNameMatch, nullptr,
                                                 FIND_FIRST_EX_LARGE_FETCH));
    if (!find.valid()) return false;
    const std::string prefix = (directory.back() == '\\' || directory.back() == '/')
                                   ? std::string(directory)
                                   : std::string(directory) + '\\';
    do {
        if (is_dot_or_dotdot(data.cFileName)) continue;
        EntryInfo info;
        info.attributes = data.dwFileAttributes;
        // dwReserved0 holds the reparse tag only for reparse points.
        info.reparse_tag =
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
        info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        info.last_write = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          data.ftLastWriteTime.dwLowDateTime;
        // The visitor sees each entry's data before any name is converted; the full path is built
        // only when it answers Enter. Descending is left to on_subdirectory, as nothing here
        // recurses.
        const Visit visit = visitor.on_entry(info);
        if (visit == Visit::Stop) break;
        if (visit == Visit::Enter) visitor.on_subdirectory(prefix + narrow(data.cFileName), info);
    } while (FindNextFileW(find.get(), &data) != 0);
    return true;
}

// Only the conversion is checked here; read_security does the reading and its result, error
// included, is passed on unchanged.
Result<FolderSecurity> Win32FileSystem::security(std::string_view path) {
    const std::wstring wide = widen(path);
    if (wide.empty()) return Error{"the permissions of " + std::string(path) + " cannot be read"};
    return read_security(wide);
}

}  // namespace tw::platform::win32
