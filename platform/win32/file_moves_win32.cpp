// The quarantine's file operations on Windows. Nothing here follows a link: a path is examined
// as itself, listings report links as links, and the removal calls act on the entry named.
#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <vector>

#include "platform/app_files.h"
#include "platform/file_moves.h"
#include "platform/held_file.h"
#include "platform/os_error.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#include "text/windows_path.h"

namespace tw::platform {

namespace {

// A path as the wide calls take it: long ones with the extended-length marker, which in turn
// wants backslashes throughout. Empty when the text is not valid UTF-8.
std::wstring wide_path(std::string_view path) {
    // The text may come back empty, and each caller tests for that before or instead of making its
    // system call.
    std::wstring wide = win32::widen(path);
    // MAX_PATH is 260 and counts the terminator, so a path of 259 characters passes unchanged and
    // one of 260 gets the marker. Relative paths are left alone, because the marker is only valid
    // before a full path.
    if (wide.size() >= MAX_PATH && text::is_drive_absolute(std::wstring_view(wide))) {
        for (wchar_t& c : wide) {
            if (c == L'/') c = L'\\';
        }
        wide.insert(0, L"\\\\?\\");
    }
    return wide;
}

// Reads the thread's last error, so it has to run before another system call can overwrite the
// code of the one that failed.
Error os_error(const std::string& what) {
    return Error{what + ": " + format_os_error(GetLastError())};
}

// The link test comes first because a junction or folder symlink carries the directory bit too:
// attributes 0x410 (reparse point and directory) give Link, 0x10 alone gives Folder. A caller that
// descends only into Folder therefore stays out of link targets.
NodeKind kind_of(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return NodeKind::Link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? NodeKind::Folder : NodeKind::File;
}

class Win32FileMoves final : public FileMoves {
  public:
    // GetFileAttributesExW describes a link itself, so the kind and size are those of the entry
    // named. A missing path is a successful answer, a default Node; Error is kept for paths that
    // cannot be examined.
    Result<Node> node(std::string_view path) override {
        const std::wstring wide = wide_path(path);
        if (wide.empty()) return Error{std::string(path) + " is not a valid path"};
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
            // Saved at once, since the code is compared twice and then formatted after other work
            // that could change it.
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Node{};
            return Error{std::string(path) + " cannot be examined: " + format_os_error(error)};
        }
        Node found;
        found.kind = kind_of(data.dwFileAttributes);
        // The size comes in two 32-bit halves; the cast before the shift keeps the high one. High
        // 1 and low 5 make 4294967301.
        found.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return found;
    }

    // Collects the direct children only, each with its bare name and not a path. The result is all
    // or nothing: an error midway discards the entries gathered so far.
    Result<std::vector<Node>> list(std::string_view folder) override {
        std::wstring pattern = wide_path(folder);
        if (pattern.empty()) return Error{std::string(folder) + " is not a valid path"};
        if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
        pattern += L'*';
        WIN32_FIND_DATAW data{};
        const win32::UniqueFindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                                            FindExSearchNameMatch, nullptr, 0));
        if (!find.valid()) return os_error(std::string(folder) + " cannot be listed");
        std::vector<Node> nodes;
        do {
            const std::wstring_view name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            Node entry;
            entry.name = win32::narrow(name);
            entry.kind = kind_of(data.dwFileAttributes);
            entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            nodes.push_back(std::move(entry));
        } while (FindNextFileW(find.get(), &data) != 0);
        // FindNextFileW returns zero both at the end and on failure; only this code tells a
        // complete list from a cut one. Nothing may be called between the loop's test and this
        // check.
        if (GetLastError() != ERROR_NO_MORE_FILES) {
            return os_error(std::string(folder) + " could not be listed to its end");
        }
        return nodes;
    }

    // Three outcomes: moved is set on success, other_volume when a plain rename cannot cross
    // volumes, and error for the rest. When other_volume is set, error stays unset, so callers
    // must look at both.
    RenameResult rename(std::string_view from, std::string_view to) override {
        const std::wstring wide_from = wide_path(from);
        const std::wstring wide_to = wide_path(to);
        RenameResult result;
        if (wide_from.empty() || wide_to.empty()) {
            result.error = "not a valid path";
            return result;
        }
        // No MOVEFILE_COPY_ALLOWED: another volume fails, and the caller copies with checks of
        // its own. No MOVEFILE_REPLACE_EXISTING: whatever stands at `to` stays.
        if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), 0)) {
            result.moved = true;
        } else if (GetLastError() == ERROR_NOT_SAME_DEVICE) {
            result.other_volume = true;
        } else {
            result.error = format_os_error(GetLastError());
        }
        return result;
    }

    // Makes the last folder of the path only; its parent must exist. A folder that is already
    // there is an error, so success means this call created it.
    std::optional<Error> make_folder(std::string_view path) override {
        const std::wstring wide = wide_path(path);
        if (wide.empty() || !CreateDirectoryW(wide.c_str(), nullptr)) {
            return os_error("cannot make " + std::string(path));
        }
        return std::nullopt;
    }

    std::optional<Error> make_private_folder(std::string_view path) override {
        return system_private_files().create_private_folder(std::string(path));
    }

    // COPY_FILE_FAIL_IF_EXISTS makes an existing target an error, so a copy never overwrites what
    // is there.
    std::optional<Error> copy_file(std::string_view from, std::string_view to) override {
        const std::wstring wide_from = wide_path(from);
        const std::wstring wide_to = wide_path(to);
        if (wide_from.empty() || wide_to.empty() ||
            !CopyFileExW(wide_from.c_str(), wide_to.c_str(), nullptr, nullptr, nullptr,
                         COPY_FILE_FAIL_IF_EXISTS)) {
            return os_error("cannot copy " + std::string(from) + " to " + std::string(to));
        }
        return std::nullopt;
    }

    // Returns the SHA-256 of the content as 64 lowercase hex digits. An empty file is hashed like
    // any other, over zero bytes.
    Result<std::string> file_hash(std::string_view path) override {
        const std::wstring wide = wide_path(path);
        // Sharing for reading only makes the open fail while somebody has the file open for
        // writing, and keeps new writers out until the hash is done, so the digest belongs to one
        // state of the content.
        const win32::UniqueHandle file(
            wide.empty()
                ? INVALID_HANDLE_VALUE
                : CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file.valid()) return os_error("cannot read " + std::string(path));
        BCRYPT_ALG_HANDLE algorithm = nullptr;
        // The BCrypt calls return a status where zero means success, the reverse of the BOOL calls
        // around them.
        if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
            return Error{"no SHA-256 here"};
        }
        BCRYPT_HASH_HANDLE hash = nullptr;
        std::array<unsigned char, 32> digest{};
        bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
        // One mebibyte, reused for each read, so memory use does not grow with the file.
        std::vector<unsigned char> buffer(1 << 20);
        while (ok) {
            DWORD read = 0;
            if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                          nullptr)) {
                ok = false;
                break;
            }
            // A successful read of zero bytes is the end of the file; ok stays true and the digest
            // gets finished.
            if (read == 0) break;
            ok = BCryptHashData(hash, buffer.data(), read, 0) == 0;
        }
        if (ok) ok = BCryptFinishHash(hash, digest.data(), 32, 0) == 0;
        // Reached on success and failure alike, as the loop breaks instead of returning. The hash
        // object goes before the provider it was created from.
        if (hash != nullptr) BCryptDestroyHash(hash);
        BCryptCloseAlgorithmProvider(algorithm, 0);
        if (!ok) return Error{"cannot hash " + std::string(path)};
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        // High half first: the byte 0xA7 becomes "a7", and 0x05 keeps its leading zero as "05".
        for (unsigned char b : digest) {
            hex += kDigits[b >> 4];
            hex += kDigits[b & 0xF];
        }
        return hex;
    }

    std::optional<Error> delete_file(std::string_view path) override {
        const std::wstring wide = wide_path(path);
        if (wide.empty()) return Error{std::string(path) + " is not a valid path"};
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        // DeleteFileW refuses a read-only file, so that one bit is cleared first and the other
        // attributes are kept. If the attributes cannot be read, the deletion is still tried and
        // reports the reason.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        }
        if (!DeleteFileW(wide.c_str())) return os_error("cannot delete " + std::string(path));
        return std::nullopt;
    }

    // RemoveDirectoryW takes only an empty folder, so contents must be gone first. Given a
    // junction or folder symlink, it removes the link and leaves the target's contents.
    std::optional<Error> remove_folder(std::string_view path) override {
        const std::wstring wide = wide_path(path);
        if (wide.empty() || !RemoveDirectoryW(wide.c_str())) {
            return os_error("cannot remove " + std::string(path));
        }
        return std::nullopt;
    }

    Result<std::string> read_text(std::string_view path, std::size_t max_bytes) override {
        return system_app_files().read_text(path, max_bytes);
    }

    std::optional<Error> replace_text(std::string_view path, std::string_view bytes) override {
        return system_app_files().replace_file(path, bytes);
    }
};

}  // namespace

// One shared object, built on the first call and living until the program ends; callers must not
// delete it. The class adds no fields, so its calls share no state here.
FileMoves& system_file_moves() {
    static Win32FileMoves moves;
    return moves;
}

}  // namespace tw::platform
