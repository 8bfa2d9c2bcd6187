// Held files and private folders through the Win32 file and security functions. The holds are
// share modes: the file is first open with no sharing at all while it is written, then open for
// reading with read sharing only, which refuses every later open for writing or deletion (and a
// rename is an open for deletion) but lets CreateProcess open the image, as it asks for reading
// and execution and shares reading itself.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <vector>

#include "platform/held_file.h"
#include "platform/os_error.h"
#include "platform/user_data.h"
#include "platform/win32/filesystem_win32.h"
#include "platform/win32/known_folder.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

using win32::narrow;
using win32::UniqueHandle;
using win32::widen;

// Owner Administrators; Administrators and SYSTEM full control, Users read and execute, each
// passed on to what the folder holds; nothing inherited from the folder above.
constexpr const wchar_t* kPrivateFolder =
    L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

constexpr DWORD kChunk = 1u << 20;

Error last_error(const std::string& what) {
    return Error{what + ": " + format_os_error(GetLastError())};
}

struct FileIdentity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

class Win32HeldFile final : public HeldFile {
  public:
    Win32HeldFile(std::string path, UniqueHandle writing, FileIdentity identity)
        : path_(std::move(path)), handle_(std::move(writing)), identity_(identity) {}

    const std::string& path() const override { return path_; }

    std::optional<Error> write(std::string_view bytes) override {
        if (written_) return Error{path_ + " has been written already"};
        written_ = true;
        if (!win32::write_all(handle_.get(), bytes)) return last_error("cannot write " + path_);
        if (!FlushFileBuffers(handle_.get())) return last_error("cannot write " + path_);
        // A program cannot be started from a file open for writing, so the hold changes to one
        // for reading. The new handle can only open once the old one is closed.
        handle_.reset();
        handle_ =
            UniqueHandle(CreateFileW(widen(path_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!handle_.valid()) return last_error("cannot hold " + path_ + " after writing it");
        BY_HANDLE_FILE_INFORMATION info{};
        const std::optional<FileIdentity> now = identity_of(handle_.get(), info);
        if (!now || *now != identity_ ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            handle_.reset();
            return Error{path_ + " was replaced by another file right after it was written"};
        }
        return std::nullopt;
    }

    Result<std::string> read_all(std::size_t max_bytes) override {
        if (!written_ || !handle_.valid()) return Error{path_ + " is not held for reading"};
        LARGE_INTEGER size{};
        LARGE_INTEGER start{};
        if (!GetFileSizeEx(handle_.get(), &size) ||
            !SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN)) {
            return last_error("cannot read " + path_);
        }
        if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
            return Error{path_ + " is larger than " + std::to_string(max_bytes) + " bytes"};
        }
        std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
        std::size_t at = 0;
        while (at < bytes.size()) {
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(kChunk, bytes.size() - at));
            DWORD done = 0;
            if (!ReadFile(handle_.get(), bytes.data() + at, want, &done, nullptr)) {
                return last_error("cannot read " + path_);
            }
            if (done == 0) return Error{path_ + " ended before its size"};
            at += done;
        }
        return bytes;
    }

  private:
    std::string path_;
    UniqueHandle handle_;
    FileIdentity identity_;
    bool written_ = false;
};

class LocalDescriptor {
  public:
    LocalDescriptor() = default;
    LocalDescriptor(const LocalDescriptor&) = delete;
    LocalDescriptor& operator=(const LocalDescriptor&) = delete;
    ~LocalDescriptor() { LocalFree(p_); }
    PSECURITY_DESCRIPTOR* put() { return &p_; }
    PSECURITY_DESCRIPTOR get() const { return p_; }

  private:
    PSECURITY_DESCRIPTOR p_ = nullptr;
};

class Win32PrivateFiles final : public PrivateFiles {
  public:
    std::optional<std::string> program_data() override {
        return win32::known_folder(FOLDERID_ProgramData);
    }

    std::optional<Error> create_private_folder(const std::string& path) override {
        LocalDescriptor descriptor;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFolder, SDDL_REVISION_1,
                                                                  descriptor.put(), nullptr)) {
            return last_error("cannot describe the permissions of " + path);
        }
        // Made with its access list, so there is no moment in which the folder above decides
        // who may put something into it.
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
        if (!CreateDirectoryW(widen(path).c_str(), &attributes)) {
            return last_error("cannot make " + path);
        }
        return std::nullopt;
    }

    void clear_folder(const std::string& folder) override {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found;
        win32::UniqueFindHandle find(FindFirstFileExW(widen(folder + "\\*").c_str(),
                                                      FindExInfoBasic, &found,
                                                      FindExSearchNameMatch, nullptr, 0));
        if (!find.valid()) return;
        do {
            const std::wstring_view name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(narrow(name));
        } while (FindNextFileW(find.get(), &found));
        for (const std::string& name : names) (void)remove_tree(folder + "\\" + name);
    }

    Result<std::unique_ptr<HeldFile>> hold_new_file(const std::string& path) override {
        UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return last_error("cannot create " + path);
        BY_HANDLE_FILE_INFORMATION info{};
        const std::optional<FileIdentity> identity = identity_of(file.get(), info);
        if (!identity) return last_error("cannot read what " + path + " is");
        return std::unique_ptr<HeldFile>(
            std::make_unique<Win32HeldFile>(path, std::move(file), *identity));
    }
};

}  // namespace

PrivateFiles& system_private_files() {
    static Win32PrivateFiles files;
    return files;
}

}  // namespace tw::platform
