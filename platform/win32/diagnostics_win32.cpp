#include "platform/win32/diagnostics_win32.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <vector>

#include "platform/user_data.h"
#include "platform/win32/filesystem_win32.h"
#include "platform/win32/own_names.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace win32 {

namespace {

constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Held without delete sharing: while we hold a folder, it cannot be renamed away and replaced.
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::vector<std::wstring> folder_names(const std::wstring& relative) {
    std::vector<std::wstring> names;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = relative.size();
        if (end > start) names.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace

bool is_attached_stream(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

void StreamSink::write_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::lock_guard lock(mutex_);
    write_all(stream_, text);
}

RollingLogFile::RollingLogFile(std::string base, std::string relative, std::string stem,
                               std::uint64_t bound)
    : base_(widen(base)),
      relative_(widen(relative)),
      name_(widen(stem + ".log")),
      older_name_(widen(stem + ".1.log")),
      bound_(bound) {}

bool RollingLogFile::open_folder() {
    folder_.reset();
    if (base_.empty()) return false;
    // The base is the system's own answer and is taken wherever it leads.
    UniqueHandle current(CreateFileW(base_.c_str(), kFolderAccess, kFolderShare, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!current.valid()) return false;
    std::wstring current_final = final_path_of(current.get());
    if (current_final.empty()) return false;
    // Each folder below is made if missing and opened as itself while the one above is held.
    for (const std::wstring& name : folder_names(relative_)) {
        const std::wstring path = child_path(current_final, name);
        CreateDirectoryW(path.c_str(), nullptr);  // one that is there already is fine
        UniqueHandle next(
            CreateFileW(path.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!next.valid() || what_is(next.get(), path, true) != Found::Itself) return false;
        current = std::move(next);
        current_final = path;
    }
    folder_ = std::move(current);
    folder_final_ = current_final;
    return true;
}

bool RollingLogFile::open_file() {
    file_.reset();
    if (!folder_.valid() && !open_folder()) return false;
    const std::wstring path = child_path(folder_final_, name_);
    // Appending only, and as itself: a link in its place is opened, not what it points at.
    // Without delete access, so that a reader (an editor) need not allow deleting to open it.
    // Made only where nothing has the name, so that nothing is made through a dangling link.
    const auto open = [&path](DWORD disposition) {
        return UniqueHandle(CreateFileW(
            path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    UniqueHandle file = open(OPEN_EXISTING);
    if (!file.valid() && GetLastError() == ERROR_FILE_NOT_FOUND) file = open(CREATE_NEW);
    if (!file.valid()) return false;
    switch (what_is(file.get(), path, false)) {
        case Found::Itself:
            file_ = std::move(file);
            return true;
        case Found::Other:
            // Left alone: removing it by name could reach what it leads to.
            return false;
        case Found::Link:
        case Found::SecondName:
            break;
    }
    // A link or a second name of another file in the file's place: that name is deleted
    // through the handle that holds it, so the deletion cannot reach anything else, and the
    // file is made afresh.
    UniqueHandle name(ReOpenFile(file.get(), DELETE | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 FILE_FLAG_OPEN_REPARSE_POINT));
    file.reset();
    if (!name.valid()) return false;
    FILE_DISPOSITION_INFO gone{TRUE};
    const bool deleted =
        SetFileInformationByHandle(name.get(), FileDispositionInfo, &gone, sizeof gone) != FALSE;
    name.reset();
    if (!deleted) return false;
    file = open(CREATE_NEW);
    if (!file.valid() || what_is(file.get(), path, false) != Found::Itself) return false;
    file_ = std::move(file);
    return true;
}

void RollingLogFile::roll() {
    // The very file we hold, opened again for moving: no name is looked up on the way. While a
    // reader holds the file without letting it be moved, it cannot roll and grows on; a later
    // line tries again.
    UniqueHandle mover(ReOpenFile(file_.get(), DELETE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    if (!mover.valid()) return;
    // Renamed within the folder we hold (which cannot be renamed or replaced meanwhile): the
    // older file's name is replaced as a name, never followed.
    const std::wstring target = child_path(folder_final_, older_name_);
    if (!rename_by_handle(mover.get(), target)) {
        // The older file's place holds what cannot be replaced (a folder): this file starts
        // afresh instead, so that the bound holds.
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(mover.get(), FileDispositionInfo, &gone, sizeof gone);
    }
    mover.reset();
    file_.reset();
    open_file();
}

void RollingLogFile::write_line(std::string_view line) {
    std::string text = utc_timestamp(std::chrono::system_clock::now());
    text.push_back(' ');
    text.append(line);
    text.append("\r\n");
    std::lock_guard lock(mutex_);
    // A second try opens the file again, and after a failed write the folders too: the file
    // may have been deleted, or the disk have failed, since the last line.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!file_.valid() && !open_file()) {
            folder_.reset();
            continue;
        }
        FILE_STANDARD_INFO info{};
        if (!GetFileInformationByHandleEx(file_.get(), FileStandardInfo, &info, sizeof info)) {
            file_.reset();
            continue;
        }
        // Deleted while we hold it: what is written there now would be lost with it.
        if (info.NumberOfLinks == 0 || info.DeletePending) {
            file_.reset();
            continue;
        }
        const auto size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
        if (size > 0 && size + text.size() > bound_) {
            roll();
            if (!file_.valid()) continue;
        }
        if (write_all(file_.get(), text)) return;
        file_.reset();
        folder_.reset();
    }
}

}  // namespace win32

void install_program_diagnostics(const LogFilePlace& place) {
    const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    DiagnosticSink* sink = nullptr;
    if (win32::is_attached_stream(stream)) {
        sink = new win32::StreamSink(stream);
    } else {
        sink = new win32::RollingLogFile(local_app_data().value_or(""), place.folder + "\\logs",
                                         place.stem, place.bound);
    }
    // Never freed: threads that outlive main, and the runtime's flush at exit, may still write.
    auto* lines = new LineSinkBuffer(*sink);
    std::cerr.rdbuf(lines);
    std::clog.rdbuf(lines);
}

}  // namespace tw::platform
