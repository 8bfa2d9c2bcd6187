// unins000 — a scriptable stand-in for an Inno-style uninstaller, used by the demo prefix and
// the Wine tests. Its behaviour is read from "unins000.ini" in the folder of the executable.
//
// The ini is plain "key=value" lines (UTF-8 or ASCII; blank lines and lines starting with ';' or
// '#' are ignored; keys are case-sensitive, surrounding spaces are trimmed):
//
//   exit_code=0        exit code of the process that does the work: decimal (3010, -1073741819)
//                      or 0x-hex (0xC0000005); any 32-bit value; default 0
//   delay_ms=0         sleep this long before doing the work; default 0
//   remove_folder=0    1: delete every file and folder beside the executable, then the folder;
//                      default 0
//   registry_root=     HKLM or HKCU; with registry_key, the key deleted (with its subkeys);
//   registry_key=      path below the root, e.g.
//                      SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Demo_is1
//                      (put WOW6432Node in the path to reach the 32-bit view)
//   relaunch=0         1: copy the executable to %TEMP%, start the copy and exit 0 at once,
//                      as real uninstallers do; the copy waits for the original to end and then
//                      does the work (delay, removal, key) and exits with exit_code
//   breakaway_child=0  1: first start "cmd /c exit 0" with CREATE_BREAKAWAY_FROM_JOB and log
//                      "breakaway ok" or "breakaway failed CODE"
//   linger_ms=0        more than 0: first start a copy of the executable, %TEMP%\survey-PID.exe
//                      (PID this process's id), that only sleeps this long and exits 0, as an
//                      uninstaller leaves a survey page or a helper running; it is not waited
//                      for
//   log=               file that receives one line per argument and per phase (appended, UTF-8,
//                      "\n" line ends); empty: no log
//
// Log lines, each prefixed by the role ("original" or "copy"):
//   start pid=N               the process began
//   arg TEXT                  one line per argument as CommandLineToArgvW splits the command
//                             line (argument 0, the program, is left out; in the copy the
//                             internal --unins-origin/--unins-wait arguments are left out too)
//   relaunch PATH             (original) the copy was started from PATH
//   linger pid=N PATH         the lingering process N was started from PATH
//   delay N                   (copy or direct run) about to sleep N ms
//   remove-folder PATH ok|partial
//   delete-key ROOT\PATH ok|failed CODE
//   exit CODE                 the exit code about to be returned (decimal, unsigned)
//   error TEXT                something went wrong (ini unreadable, unknown key or bad value:
//                             the process then exits 2 without doing anything; a failed
//                             relaunch exits 1)
//
// Only Win32 calls; every handle is owned by a small RAII type; nothing throws out of wmain.

#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr wchar_t kOriginArg[] = L"--unins-origin=";
constexpr wchar_t kWaitArg[] = L"--unins-wait=";
constexpr wchar_t kLingerArg[] = L"--unins-linger=";

struct UniqueHandle {
    HANDLE h = nullptr;
    explicit UniqueHandle(HANDLE handle) : h(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool valid() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
};

struct UniqueFind {
    HANDLE h;
    explicit UniqueFind(HANDLE handle) : h(handle) {}
    UniqueFind(const UniqueFind&) = delete;
    UniqueFind& operator=(const UniqueFind&) = delete;
    ~UniqueFind() {
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
    }
};

struct LocalArgv {
    LPWSTR* argv = nullptr;
    int argc = 0;
    LocalArgv() { argv = CommandLineToArgvW(GetCommandLineW(), &argc); }
    LocalArgv(const LocalArgv&) = delete;
    LocalArgv& operator=(const LocalArgv&) = delete;
    ~LocalArgv() {
        if (argv != nullptr) LocalFree(argv);
    }
};

std::string to_utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::wstring from_utf8(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::wstring trim(const std::wstring& s) {
    const wchar_t* ws = L" \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::wstring::npos) return {};
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

bool starts_with(const std::wstring& s, const wchar_t* prefix) {
    return s.rfind(prefix, 0) == 0;
}

std::wstring folder_of(const std::wstring& path) {
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

std::wstring module_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

struct Config {
    std::uint32_t exit_code = 0;
    DWORD delay_ms = 0;
    bool remove_folder = false;
    std::wstring registry_root;
    std::wstring registry_key;
    bool relaunch = false;
    bool breakaway_child = false;
    DWORD linger_ms = 0;
    std::wstring log;
};

bool read_whole_file(const std::wstring& path, std::string& out) {
    UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) return false;
    char chunk[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.h, chunk, sizeof chunk, &got, nullptr)) return false;
        if (got == 0) return true;
        out.append(chunk, got);
    }
}

// Parses decimal (optionally negative) or 0x-hex into the 32-bit pattern Windows returns.
bool parse_u32(const std::wstring& text, std::uint32_t& value) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    if (text[0] == L'-') {
        const long long v = std::wcstoll(text.c_str(), &end, 10);
        if (*end != L'\0' || v < INT32_MIN) return false;
        value = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
        return true;
    }
    const unsigned long long v = std::wcstoull(text.c_str(), &end, 0);
    if (*end != L'\0' || v > UINT32_MAX) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

// Returns the first error found, empty on success. Parsing goes on past an error so that the
// log path is known and the error can be reported there.
std::wstring load_config(const std::wstring& ini_path, Config& cfg) {
    std::string bytes;
    if (!read_whole_file(ini_path, bytes)) return L"cannot read " + ini_path;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    const std::wstring text = from_utf8(bytes);
    std::wstring error;
    const auto fail = [&error](const std::wstring& what) {
        if (error.empty()) error = what;
    };
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t eol = text.find(L'\n', pos);
        if (eol == std::wstring::npos) eol = text.size();
        const std::wstring line = trim(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
        const size_t eq = line.find(L'=');
        if (eq == std::wstring::npos) {
            fail(L"line without '=': " + line);
            continue;
        }
        const std::wstring key = trim(line.substr(0, eq));
        const std::wstring val = trim(line.substr(eq + 1));
        std::uint32_t num = 0;
        const bool is_num = parse_u32(val, num);
        if (key == L"exit_code") {
            if (is_num)
                cfg.exit_code = num;
            else
                fail(L"bad exit_code: " + val);
        } else if (key == L"delay_ms") {
            if (is_num)
                cfg.delay_ms = num;
            else
                fail(L"bad delay_ms: " + val);
        } else if (key == L"remove_folder") {
            cfg.remove_folder = val == L"1";
        } else if (key == L"registry_root") {
            cfg.registry_root = val;
        } else if (key == L"registry_key") {
            cfg.registry_key = val;
        } else if (key == L"relaunch") {
            cfg.relaunch = val == L"1";
        } else if (key == L"breakaway_child") {
            cfg.breakaway_child = val == L"1";
        } else if (key == L"linger_ms") {
            if (is_num)
                cfg.linger_ms = num;
            else
                fail(L"bad linger_ms: " + val);
        } else if (key == L"log") {
            cfg.log = val;
        } else {
            fail(L"unknown key: " + key);
        }
    }
    if (!cfg.registry_root.empty() && cfg.registry_root != L"HKLM" && cfg.registry_root != L"HKCU")
        fail(L"registry_root must be HKLM or HKCU: " + cfg.registry_root);
    return error;
}

class Log {
  public:
    Log(std::wstring path, std::wstring role) : path_(std::move(path)), role_(std::move(role)) {}

    // Each line is opened, appended and closed on its own, so the original and its copy can
    // write to the same file without trampling each other.
    void line(const std::wstring& what) const {
        if (path_.empty()) return;
        const std::string bytes = to_utf8(role_ + L" " + what) + "\n";
        for (int attempt = 0; attempt < 50; ++attempt) {
            UniqueHandle f(CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
            if (f.valid()) {
                DWORD written = 0;
                WriteFile(f.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
                return;
            }
            if (GetLastError() != ERROR_SHARING_VIOLATION) return;
            Sleep(20);
        }
    }

  private:
    std::wstring path_;
    std::wstring role_;
};

// Standard quoting, so that CommandLineToArgvW in the child gives back each argument unchanged.
std::wstring quote_arg(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring win_error(DWORD code) {
    return std::to_wstring(code);
}

// Deletes everything under folder, keeping going past failures; true when all went.
bool remove_tree(const std::wstring& folder) {
    bool all = true;
    WIN32_FIND_DATAW fd;
    {
        UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &fd));
        if (find.h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = fd.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring full = folder + L"\\" + name;
                if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                    (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                    all = remove_tree(full) && all;
                } else if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    all = RemoveDirectoryW(full.c_str()) && all;  // a junction: not followed
                } else {
                    SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                    if (!DeleteFileW(full.c_str())) {
                        // Most likely our own running image: let Windows remove it later.
                        MoveFileExW(full.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
                        all = false;
                    }
                }
            } while (FindNextFileW(find.h, &fd));
        }
    }
    return RemoveDirectoryW(folder.c_str()) && all;
}

void delete_key(const Config& cfg, const Log& log) {
    if (cfg.registry_root.empty() || cfg.registry_key.empty()) return;
    HKEY root = cfg.registry_root == L"HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    LSTATUS st = RegDeleteTreeW(root, cfg.registry_key.c_str());
    if (st == ERROR_SUCCESS) {
        // RegDeleteTreeW leaves the key itself behind on some systems; remove it too.
        const LSTATUS gone = RegDeleteKeyExW(root, cfg.registry_key.c_str(), 0, 0);
        if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) st = gone;
    }
    const std::wstring name = cfg.registry_root + L"\\" + cfg.registry_key;
    log.line(L"delete-key " + name +
             (st == ERROR_SUCCESS ? std::wstring(L" ok")
                                  : L" failed " + win_error(static_cast<DWORD>(st))));
}

// The uninstall proper: what a direct run or the relaunched copy does.
std::uint32_t do_work(const Config& cfg, const std::wstring& install_folder, const Log& log) {
    if (cfg.delay_ms > 0) {
        log.line(L"delay " + std::to_wstring(cfg.delay_ms));
        Sleep(cfg.delay_ms);
    }
    if (cfg.remove_folder && !install_folder.empty()) {
        const bool all = remove_tree(install_folder);
        log.line(L"remove-folder " + install_folder + (all ? L" ok" : L" partial"));
    }
    delete_key(cfg, log);
    return cfg.exit_code;
}

// Starts a copy of this executable from %TEMP%; returns an error text, empty on success.
std::wstring relaunch(const std::wstring& self, const std::vector<std::wstring>& args,
                      std::wstring& copy_path) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return L"GetTempPathW failed " + win_error(GetLastError());
    copy_path = std::wstring(temp) + L"unins000-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount()) + L".exe";
    if (!CopyFileW(self.c_str(), copy_path.c_str(), FALSE))
        return L"CopyFileW failed " + win_error(GetLastError());

    std::wstring cmd = quote_arg(copy_path);
    cmd += L" " + quote_arg(kOriginArg + self);
    cmd += L" " + quote_arg(kWaitArg + std::to_wstring(GetCurrentProcessId()));
    for (const auto& a : args) cmd += L" " + quote_arg(a);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No inherited handles: the copy must not keep the caller's pipes open after we exit.
    if (!CreateProcessW(copy_path.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, temp, &si, &pi))
        return L"CreateProcessW failed " + win_error(GetLastError());
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

// Starts %TEMP%\survey-PID.exe, a copy of this executable that sleeps `ms` and exits; returns
// an error text, empty on success, and the new process's id and path.
std::wstring start_lingering(const std::wstring& self, DWORD ms, DWORD& pid, std::wstring& path) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return L"GetTempPathW failed " + win_error(GetLastError());
    path = std::wstring(temp) + L"survey-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    if (!CopyFileW(self.c_str(), path.c_str(), FALSE))
        return L"CopyFileW failed " + win_error(GetLastError());
    std::wstring cmd =
        quote_arg(path) + L" " + quote_arg(std::wstring(kLingerArg) + std::to_wstring(ms));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(path.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, temp, &si, &pi))
        return L"CreateProcessW failed " + win_error(GetLastError());
    pid = pi.dwProcessId;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

int run() {
    const std::wstring self = module_path();
    LocalArgv argv;
    std::vector<std::wstring> args;
    std::wstring origin;
    DWORD wait_pid = 0;
    // The lingering process: it only sleeps.
    const size_t linger_len = std::wcslen(kLingerArg);
    if (argv.argv != nullptr && argv.argc == 2 &&
        std::wcsncmp(argv.argv[1], kLingerArg, linger_len) == 0) {
        Sleep(static_cast<DWORD>(std::wcstoul(argv.argv[1] + linger_len, nullptr, 10)));
        return 0;
    }
    for (int i = 1; argv.argv != nullptr && i < argv.argc; ++i) {
        const std::wstring a = argv.argv[i];
        if (starts_with(a, kOriginArg)) {
            origin = a.substr(std::wcslen(kOriginArg));
        } else if (starts_with(a, kWaitArg)) {
            wait_pid =
                static_cast<DWORD>(std::wcstoul(a.c_str() + std::wcslen(kWaitArg), nullptr, 10));
        } else {
            args.push_back(a);
        }
    }
    const bool is_copy = !origin.empty();
    const std::wstring program = is_copy ? origin : self;
    const std::wstring folder = folder_of(program);

    Config cfg;
    const std::wstring error = load_config(folder + L"\\unins000.ini", cfg);
    const Log log(cfg.log, is_copy ? L"copy" : L"original");
    log.line(L"start pid=" + std::to_wstring(GetCurrentProcessId()));
    for (const auto& a : args) log.line(L"arg " + a);
    if (!error.empty()) {
        log.line(L"error " + error);
        return 2;
    }

    if (!is_copy && cfg.relaunch) {
        std::wstring copy_path;
        const std::wstring failed = relaunch(self, args, copy_path);
        if (!failed.empty()) {
            log.line(L"error " + failed);
            log.line(L"exit 1");
            return 1;
        }
        log.line(L"relaunch " + copy_path);
        log.line(L"exit 0");
        return 0;
    }

    if (cfg.breakaway_child) {
        // Starts "cmd /c exit 0" outside any job this process is in, as some uninstallers start
        // their cleanup helpers.
        wchar_t system[MAX_PATH];
        const UINT n = GetSystemDirectoryW(system, MAX_PATH);
        std::wstring cmd = std::wstring(system, n) + L"\\cmd.exe";
        std::wstring line = L"cmd.exe /c exit 0";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE,
                           CREATE_BREAKAWAY_FROM_JOB | CREATE_NO_WINDOW, nullptr, nullptr, &si,
                           &pi)) {
            WaitForSingleObject(pi.hProcess, 10000);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            log.line(L"breakaway ok");
        } else {
            log.line(L"breakaway failed " + std::to_wstring(GetLastError()));
        }
    }

    if (cfg.linger_ms > 0) {
        DWORD pid = 0;
        std::wstring path;
        const std::wstring failed = start_lingering(self, cfg.linger_ms, pid, path);
        log.line(failed.empty() ? L"linger pid=" + std::to_wstring(pid) + L" " + path
                                : L"error " + failed);
    }

    if (is_copy && wait_pid != 0) {
        // Wait for the original to end so its image no longer pins the install folder.
        UniqueHandle parent(OpenProcess(SYNCHRONIZE, FALSE, wait_pid));
        if (parent.valid()) WaitForSingleObject(parent.h, 30000);
    }
    const std::uint32_t code = do_work(cfg, folder, log);
    log.line(L"exit " + std::to_wstring(code));
    return static_cast<int>(code);
}

}  // namespace

int wmain() {
    int code = 3;
    try {
        code = run();
    } catch (...) {
        // Only allocation can throw here; report it as a plain failure code.
        code = 3;
    }
    // ExitProcess takes the full 32-bit pattern, NTSTATUS-like values included.
    ExitProcess(static_cast<UINT>(code));
}
