#include "platform/win32/process_win32.h"

#include <windows.h>
#include <tlhelp32.h>
#include <userenv.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/win32/own_objects_win32.h"
#include "platform/win32/known_folder.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/user_token.h"
#include "platform/win32/wide.h"
#include "text/windows_command_line.h"
#include "text/windows_path.h"

namespace tw::platform::win32 {

namespace {

// How often the wait looks at the processes themselves, besides the job's messages.
constexpr DWORD kPollMs = 500;

// Owns a process-creation attribute list.
class AttributeList {
  public:
    explicit AttributeList(DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size != 0 && InitializeProcThreadAttributeList(list, count, 0, &size)) list_ = list;
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::wstring system32_folder() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

std::wstring windows_folder() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
    return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

std::wstring module_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

std::vector<std::wstring> path_variable_folders() {
    std::vector<std::wstring> folders;
    const DWORD needed = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (needed == 0) return folders;
    std::wstring value(needed, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"PATH", value.data(), needed);
    value.resize(n < needed ? n : 0);
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(L';', start);
        if (end == std::wstring::npos) end = value.size();
        std::wstring folder = value.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        // Only absolute folders: a relative entry such as "." would search the current
        // directory, which a bare uninstaller name must never be taken from.
        const std::wstring_view view = folder;
        const bool absolute =
            text::is_drive_absolute(view) || text::starts_with_double_separator(view);
        if (absolute) folders.push_back(std::move(folder));
    }
    return folders;
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// This program's folder, the system folder, the Windows folder, then PATH; ".exe" is assumed
// for a name without any extension.
std::optional<std::wstring> search_bare_name(const std::wstring& name) {
    const std::wstring file = name.find(L'.') == std::wstring::npos ? name + L".exe" : name;
    std::vector<std::wstring> folders{module_folder(), system32_folder(), windows_folder()};
    for (auto& folder : path_variable_folders()) folders.push_back(std::move(folder));
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        const bool has_separator = text::is_path_separator(folder.back());
        std::wstring candidate = folder + (has_separator ? L"" : L"\\") + file;
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

LaunchResult refused(std::string why) {
    LaunchResult result;
    result.kind = LaunchResult::Kind::Refused;
    result.message = std::move(why);
    return result;
}

LaunchResult os_error(DWORD code) {
    LaunchResult result;
    result.kind = LaunchResult::Kind::OsError;
    result.os_error = code;
    return result;
}

// Which of `members` (processes of the job still running) `root_pid` started itself.
std::set<DWORD> children_of(DWORD root_pid, const std::set<DWORD>& members) {
    std::set<DWORD> children;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return members;  // cannot tell: wait for them all
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID == root_pid && members.count(entry.th32ProcessID) != 0) {
            children.insert(entry.th32ProcessID);
        }
    }
    return children;
}

bool still_running(DWORD pid) {
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// The processes of the uninstall now: those of its job, or the started one alone when there is
// no job to ask.
std::vector<DWORD> uninstall_processes(HANDLE job, DWORD root_pid) {
    if (job != nullptr) {
        // Room for the ids of a large uninstall; a job with more is listed in part, which only
        // narrows where windows are looked for.
        constexpr DWORD kMaxIds = 256;
        std::vector<unsigned char> storage(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                                           kMaxIds * sizeof(ULONG_PTR));
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
        if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                      static_cast<DWORD>(storage.size()), nullptr) ||
            GetLastError() == ERROR_MORE_DATA) {
            std::vector<DWORD> ids;
            for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
                ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
            }
            return ids;
        }
    }
    return {root_pid};
}

// Whether `window` is a top-level window of one of `processes` that asks something of the
// user: visible, not a tool window (a floating palette or a hidden helper), and of some size.
bool waits_for_user(HWND window, const std::vector<DWORD>& processes) {
    if (!IsWindowVisible(window)) return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (std::find(processes.begin(), processes.end(), pid) == processes.end()) return false;
    if ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) return false;
    RECT rect{};
    if (!GetWindowRect(window, &rect)) return false;
    return rect.right > rect.left && rect.bottom > rect.top;
}

struct WindowSearch {
    const std::vector<DWORD>* processes;
    HWND found = nullptr;
};

BOOL CALLBACK find_waiting_window(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    if (!waits_for_user(window, *search->processes)) return TRUE;
    search->found = window;
    return FALSE;
}

// Brings `window` to the front, restored if it was minimised. The system lets only the
// foreground process hand the foreground on; this thread borrows the input state of the
// foreground window's thread and of the window's own for the moment of the switch, which is
// what lets the hand-over through when Tidewick's window was the one in front.
bool bring_to_front(HWND window, std::string& why) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    // AttachThreadInput needs a message queue on this thread; peeking makes one.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD self = GetCurrentThreadId();
    const HWND front = GetForegroundWindow();
    const DWORD front_thread = front != nullptr ? GetWindowThreadProcessId(front, nullptr) : 0;
    const DWORD window_thread = GetWindowThreadProcessId(window, nullptr);
    const bool with_front =
        front_thread != 0 && front_thread != self && AttachThreadInput(self, front_thread, TRUE);
    const bool with_window = window_thread != 0 && window_thread != self &&
                             window_thread != front_thread &&
                             AttachThreadInput(self, window_thread, TRUE);
    BringWindowToTop(window);
    const bool set = SetForegroundWindow(window) != 0;
    if (with_window) AttachThreadInput(self, window_thread, FALSE);
    if (with_front) AttachThreadInput(self, front_thread, FALSE);
    if (set || GetForegroundWindow() == window) return true;
    // Raised at least, where the system would not hand over the foreground.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    why = "the system did not let Tidewick bring the window to the front";
    return false;
}

// What the wait does for a watch, at most every kPollMs: ends the uninstall when asked, looks
// for a window of it that waits for the user, and brings that window to the front when asked.
class Watching {
  public:
    Watching(RunWatch* watch, HANDLE job, HANDLE root, DWORD root_pid)
        : watch_(watch), job_(job), root_(root), root_pid_(root_pid) {}

    // True when the uninstall was ended at the watch's request.
    bool tick(bool now = false) {
        if (watch_ == nullptr) return false;
        const ULONGLONG at = GetTickCount64();
        if (!now && at - last_ < kPollMs) return false;
        last_ = at;
        if (watch_->end_requested()) {
            end();
            return true;
        }
        const std::vector<DWORD> processes = uninstall_processes(job_, root_pid_);
        WindowSearch search{&processes};
        EnumWindows(find_waiting_window, reinterpret_cast<LPARAM>(&search));
        if ((search.found != nullptr) != (shown_ != nullptr)) {
            watch_->window_shown(search.found != nullptr);
        }
        shown_ = search.found;
        if (watch_->take_front_request()) {
            std::string why = "the uninstaller shows no window now";
            // Only a window found just now among the uninstall's own processes.
            const bool done = shown_ != nullptr && bring_to_front(shown_, why);
            watch_->front_result(done, done ? std::string() : why);
        }
        return false;
    }

  private:
    void end() {
        // Every process of the job, the copies an uninstaller started of itself included.
        if (job_ != nullptr) TerminateJobObject(job_, ERROR_CANCELLED);
        TerminateProcess(root_, ERROR_CANCELLED);
        // The next uninstaller must not start beside the ending ones.
        WaitForSingleObject(root_, 10000);
        const ULONGLONG until = GetTickCount64() + 10000;
        while (job_ != nullptr && GetTickCount64() < until) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
            if (!QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &info,
                                           sizeof info, nullptr) ||
                info.ActiveProcesses == 0) {
                break;
            }
            Sleep(50);
        }
        if (shown_ != nullptr) watch_->window_shown(false);
        shown_ = nullptr;
    }

    RunWatch* watch_;
    HANDLE job_;
    HANDLE root_;
    DWORD root_pid_;
    HWND shown_ = nullptr;
    ULONGLONG last_ = 0;
};

// The policy once the started process has ended while others of its job still run. Without a
// `work_done` question, or while it answers no (an uninstaller's entry still there: its copy is
// still working), the wait goes on as long as they run. Once it answers yes, they get the grace
// period more, and then the wait ends with whatever still runs left running: a browser or a
// survey page opened at the end of an uninstall may run for hours.
class AfterRootExit {
  public:
    explicit AfterRootExit(const AfterFirstExit& policy) : policy_(policy) {}

    // Asked on every turn of the wait after the started process ended: whether to stop waiting
    // now although processes of the job still run.
    bool stop_waiting(ULONGLONG now) {
        if (!policy_.work_done) return false;
        if (!deadline_) {
            if (now < next_question_) return false;
            next_question_ = now + kPollMs;
            if (!policy_.work_done()) return false;
            deadline_ =
                now + static_cast<ULONGLONG>(std::max<std::int64_t>(0, policy_.grace.count()));
        }
        return now >= *deadline_;
    }

    // How long the next look at the job may block.
    DWORD next_timeout(ULONGLONG now) const {
        if (!deadline_ || *deadline_ <= now) return kPollMs;
        return static_cast<DWORD>(std::min<ULONGLONG>(kPollMs, *deadline_ - now));
    }

  private:
    const AfterFirstExit& policy_;
    ULONGLONG next_question_ = 0;
    std::optional<ULONGLONG> deadline_;
};

enum class JobWait {
    Ended,     // the started process and every process it started itself have ended
    LeftSome,  // the work was done and the grace period is over: the rest are left running
    Failed,    // the job's port failed: the caller falls back to the started process alone
    Stopped,   // the watch had the uninstall ended before its time
};

// Waits for the end of the uninstall as the job reports it. Uninstallers commonly copy
// themselves to a temporary folder, start the copy and exit at once; the copy does the work.
// So the wait goes on past the started process's exit, for every process that it started
// itself, and ends when those have exited too (or the job is empty), or when `after` says so.
// Processes started further down (a web page opened at the end) are not waited for: they may
// run for hours. Stopped when the watch had the uninstall ended.
JobWait wait_for_job(HANDLE job, HANDLE port, HANDLE root, DWORD root_pid, AfterRootExit& after,
                     Watching& watching) {
    bool root_exited = false;
    // The job's processes as its messages tell them, which also rules out an unrelated
    // process that happens to reuse a process id.
    std::set<DWORD> members;
    std::set<DWORD> waiting;
    auto on_root_exit = [&] {
        root_exited = true;
        // Every process the started one will ever start exists by now.
        waiting = children_of(root_pid, members);
        return waiting.empty();
    };
    for (;;) {
        if (watching.tick()) return JobWait::Stopped;
        const ULONGLONG now = GetTickCount64();
        if (root_exited && after.stop_waiting(now)) return JobWait::LeftSome;
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED data = nullptr;
        if (!GetQueuedCompletionStatus(port, &message, &key, &data, after.next_timeout(now))) {
            if (data != nullptr || GetLastError() != WAIT_TIMEOUT) return JobWait::Failed;
            // A safety net should a job message never come: look at the processes themselves.
            if (!root_exited && WaitForSingleObject(root, 0) == WAIT_OBJECT_0 && on_root_exit()) {
                return JobWait::Ended;
            }
            if (root_exited) {
                std::erase_if(waiting, [](DWORD pid) { return !still_running(pid); });
                if (waiting.empty()) return JobWait::Ended;
            }
            continue;
        }
        if (key != reinterpret_cast<ULONG_PTR>(job)) continue;
        const auto pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(data));
        switch (message) {
            case JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO:
                return JobWait::Ended;
            case JOB_OBJECT_MSG_NEW_PROCESS:
                if (pid != root_pid) members.insert(pid);
                break;
            case JOB_OBJECT_MSG_EXIT_PROCESS:
            case JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS:
                members.erase(pid);
                if (pid == root_pid) {
                    if (!root_exited && on_root_exit()) return JobWait::Ended;
                } else if (root_exited) {
                    waiting.erase(pid);
                    if (waiting.empty()) return JobWait::Ended;
                }
                break;
            default:
                break;
        }
    }
}

// The processes still in the job, by the job's own list, with their executables' names; the
// started process itself (ended by now) is never among them.
std::vector<LeftRunning> still_in_job(HANDLE job, DWORD root_pid) {
    std::vector<LeftRunning> left;
    std::set<DWORD> pids;
    for (const DWORD pid : uninstall_processes(job, root_pid)) {
        if (pid != root_pid && still_running(pid)) pids.insert(pid);
    }
    if (pids.empty()) return left;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::map<DWORD, std::string> names;
    if (snapshot.valid()) {
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
             more = Process32NextW(snapshot.get(), &entry)) {
            if (pids.count(entry.th32ProcessID) != 0) {
                names[entry.th32ProcessID] = narrow(entry.szExeFile);
            }
        }
    }
    for (const DWORD pid : pids) {
        const auto name = names.find(pid);
        const std::string exe = name != names.end() ? name->second : std::string("(unknown)");
        // The console host the system starts beside each console program ends with it: it is
        // no program of the uninstaller's.
        if (CompareStringOrdinal(widen(exe).c_str(), -1, L"conhost.exe", -1, TRUE) == CSTR_EQUAL) {
            continue;
        }
        left.push_back({exe, pid});
    }
    return left;
}

// The wait without a job's messages: the started process alone.
JobWait wait_for_process(HANDLE process, Watching& watching) {
    for (;;) {
        if (watching.tick()) return JobWait::Stopped;
        if (WaitForSingleObject(process, kPollMs) != WAIT_TIMEOUT) return JobWait::Ended;
    }
}

// Said once per launcher (the program has one): programs meant for the signed-in user's own
// rights start with this process's instead.
void note_no_user_token(std::atomic<bool>& said, const std::string& why) {
    if (said.exchange(true)) return;
    std::cerr << "[uninstall] cannot start programs without administrator rights (" << why
              << "); they start with this program's rights\n";
}

// Failures of CreateProcessWithTokenW that are the system's (no secondary logon service, a
// missing privilege, no such function), not the program's: the launch falls back as when there
// is no user token at all. Anything else is the program's own result.
bool token_launch_unavailable(DWORD error) {
    return error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_SERVICE_DISABLED ||
           error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_SERVICE_NOT_ACTIVE ||
           error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED;
}

enum class TokenLaunch { Started, Unavailable, Failed };

// Starts `application` suspended with the signed-in user's token. The secondary logon service
// that does this passes on no handle of ours and takes no window flag, so the child has no
// standard handles from us and a console program gets a console of its own. On Unavailable,
// `why` says why the user's token could not be used.
TokenLaunch start_as_signed_in_user(const std::wstring& application, std::wstring& command_line,
                                    PROCESS_INFORMATION& info, DWORD& error, std::string& why) {
    const UniqueHandle user = signed_in_user_token(why);
    if (!user.valid()) return TokenLaunch::Unavailable;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // No environment block: the child gets the one of the user's own profile.
    if (!CreateProcessWithTokenW(user.get(), 0, application.c_str(), command_line.data(),
                                 CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                                 &startup, &info)) {
        error = GetLastError();
        if (!token_launch_unavailable(error)) return TokenLaunch::Failed;
        why =
            "starting a program with the signed-in user's token failed: " + format_os_error(error);
        return TokenLaunch::Unavailable;
    }
    // Trust only what the started process really holds: a system that takes the token and
    // ignores it must not have its children reported as running without administrator rights.
    HANDLE raw = nullptr;
    const bool checked = OpenProcessToken(info.hProcess, TOKEN_QUERY, &raw) != 0;
    const UniqueHandle child_token(raw);
    if (checked && !token_is_elevated(child_token.get())) return TokenLaunch::Started;
    TerminateProcess(info.hProcess, 1);  // still suspended: it has not run a single instruction
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    info = PROCESS_INFORMATION{};
    why =
        "the system started the program with administrator rights although it was given the "
        "signed-in user's token";
    return TokenLaunch::Unavailable;
}

}  // namespace

LaunchResult Win32Launcher::run_and_wait(const LaunchRequest& request) {
    // A NUL would end the command line early: the child would get less than was asked for.
    auto holds_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    if (holds_nul(request.program) ||
        std::any_of(request.args.begin(), request.args.end(), holds_nul)) {
        return refused("Refusing to start " +
                       request.program.substr(0, request.program.find('\0')) +
                       ": its command holds a NUL character");
    }
    std::wstring program;
    if (text::has_path_separator(std::string_view(request.program))) {
        program = widen(request.program);
        if (program.empty()) return os_error(ERROR_INVALID_NAME);
    } else {
        const std::wstring name = widen(request.program);
        if (name.empty()) return os_error(ERROR_INVALID_NAME);
        auto found = search_bare_name(name);
        if (!found) {
            LaunchResult not_found;
            not_found.kind = LaunchResult::Kind::NotFound;
            return not_found;
        }
        program = std::move(*found);
    }

    std::wstring application;
    std::wstring command_line;
    const std::string program_utf8 = narrow(program);
    if (text::is_batch_file(program_utf8)) {
        // A batch file is run by cmd.exe, which re-parses its command line: only text that it
        // cannot misread goes through.
        if (auto reason = text::cmd_unsafe_reason(program_utf8)) {
            return refused("Refusing to run " + program_utf8 + " through cmd.exe: " + *reason);
        }
        for (const auto& arg : request.args) {
            if (auto reason = text::cmd_unsafe_reason(arg)) {
                return refused("Refusing to pass the argument " + arg + " to " + program_utf8 +
                               ": " + *reason);
            }
        }
        const std::wstring folder = system32_folder();
        if (folder.empty()) return os_error(GetLastError());
        application = folder + L"\\cmd.exe";
        command_line =
            L"cmd.exe " + widen(text::build_batch_command_tail(program_utf8, request.args));
    } else {
        application = program;
        command_line = widen(text::build_command_line(program_utf8, request.args));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (request.window == ChildWindow::None) flags |= CREATE_NO_WINDOW;
    BOOL inherit = FALSE;

    UniqueHandle null_in;
    UniqueHandle null_out;
    AttributeList attributes(1);
    HANDLE inherited[2] = {nullptr, nullptr};
    if (request.streams == StandardStreams::Discard) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        null_in = UniqueHandle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inheritable, OPEN_EXISTING, 0, nullptr));
        null_out =
            UniqueHandle(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr));
        if (!null_in.valid() || !null_out.valid()) return os_error(GetLastError());
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = null_in.get();
        startup.StartupInfo.hStdOutput = null_out.get();
        startup.StartupInfo.hStdError = null_out.get();
        inherit = TRUE;
        // Hand over these two handles and no other inheritable handle this process may hold.
        inherited[0] = null_in.get();
        inherited[1] = null_out.get();
        if (attributes.get() != nullptr &&
            UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                      inherited, sizeof inherited, nullptr, nullptr)) {
            startup.lpAttributeList = attributes.get();
            startup.StartupInfo.cb = sizeof startup;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }

    // Under Wine the desktop window is kept by a process (explorer.exe /desktop) that the first
    // program asking for the desktop starts as its own child, and that lives as long as any
    // program uses the desktop, this one included. Were that first program the one started here,
    // the desktop's process would be its child in the job and the wait below would never end.
    // Asking for the desktop first makes this program its parent. On Windows the desktop always
    // exists and this only returns its window.
    GetDesktopWindow();

    PROCESS_INFORMATION info{};
    bool unelevated = false;
    if (request.run_as == RunAs::SignedInUser) {
        DWORD error = 0;
        std::string why;
        switch (start_as_signed_in_user(application, command_line, info, error, why)) {
            case TokenLaunch::Started:
                unelevated = true;
                break;
            case TokenLaunch::Failed:
                return os_error(error);
            case TokenLaunch::Unavailable:
                note_no_user_token(said_no_user_token_, why);
                break;
        }
    }
    if (!unelevated &&
        !CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, inherit, flags,
                        nullptr, nullptr, &startup.StartupInfo, &info)) {
        return os_error(GetLastError());
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    null_in.reset();
    null_out.reset();

    // The job only watches: no restricting limit and no kill-on-close, so closing it never cuts an
    // uninstaller off. If it cannot be set up, the wait falls back to the started process.
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    UniqueHandle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    bool watched = false;
    if (job.valid() && port.valid()) {
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
        association.CompletionKey = job.get();
        association.CompletionPort = port.get();
        // Processes the uninstaller starts with CREATE_BREAKAWAY_FROM_JOB may leave the job, as
        // they could if it were not watched at all.
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        watched = SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                          sizeof limits) &&
                  SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation,
                                          &association, sizeof association) &&
                  AssignProcessToJobObject(job.get(), process.get());
    }
    ResumeThread(thread.get());
    thread.reset();

    AfterRootExit after(request.after_first_exit);
    Watching watching(request.watch, watched ? job.get() : nullptr, process.get(),
                      info.dwProcessId);
    JobWait waited = JobWait::Failed;
    if (watched) {
        waited =
            wait_for_job(job.get(), port.get(), process.get(), info.dwProcessId, after, watching);
    }
    const bool job_waited = waited != JobWait::Failed;
    if (waited == JobWait::Failed) waited = wait_for_process(process.get(), watching);
    if (waited == JobWait::Stopped) {
        LaunchResult ended;
        ended.kind = LaunchResult::Kind::Ended;
        ended.unelevated = unelevated;
        return ended;
    }
    // The started process has always ended here: its end is part of every way out of the wait.
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return os_error(GetLastError());
    LaunchResult result;
    result.kind = LaunchResult::Kind::Exited;
    result.exit_code = code;
    result.unelevated = unelevated;
    // Named whichever way the wait ended: processes further down that were never waited for
    // (a page opened at the end) are left running too.
    if (job_waited) result.left_running = still_in_job(job.get(), info.dwProcessId);
    return result;
}

std::optional<std::string> Win32Launcher::expand_user_environment(std::string_view text) {
    const std::wstring wide = widen(text);
    if (wide.empty()) return text.empty() ? std::optional<std::string>("") : std::nullopt;
    std::string why;
    const UniqueHandle user = signed_in_user_token(why);
    if (user.valid()) {
        std::wstring expanded(wide.size() + 256, L'\0');
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (ExpandEnvironmentStringsForUserW(user.get(), wide.c_str(), expanded.data(),
                                                 static_cast<DWORD>(expanded.size()))) {
                expanded.resize(wcsnlen(expanded.c_str(), expanded.size()));
                return narrow(expanded);
            }
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
            expanded.resize(expanded.size() * 4);
        }
    }
    // The user's own environment cannot be had: this process's is the nearest there is.
    std::wstring expanded(wide.size() + 64, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = ExpandEnvironmentStringsW(wide.c_str(), expanded.data(),
                                                  static_cast<DWORD>(expanded.size()));
        if (n == 0) return std::nullopt;
        // n counts the terminator; when the buffer is too small it is the size needed.
        if (n <= expanded.size()) {
            expanded.resize(n - 1);
            return narrow(expanded);
        }
        expanded.resize(n);
    }
    return std::nullopt;
}

std::optional<std::string> Win32Launcher::system_folder(SystemFolder which) {
    const KNOWNFOLDERID* id = nullptr;
    switch (which) {
        case SystemFolder::Windows:
            id = &FOLDERID_Windows;
            break;
        case SystemFolder::ProgramFiles:
            id = &FOLDERID_ProgramFiles;
            break;
        case SystemFolder::ProgramFilesX86:
            id = &FOLDERID_ProgramFilesX86;
            break;
        case SystemFolder::ProgramFilesCommon:
            id = &FOLDERID_ProgramFilesCommon;
            break;
        case SystemFolder::ProgramFilesCommonX86:
            id = &FOLDERID_ProgramFilesCommonX86;
            break;
        case SystemFolder::ProgramData:
            id = &FOLDERID_ProgramData;
            break;
    }
    if (id == nullptr) return std::nullopt;
    return known_folder(*id);
}

namespace {

// The Windows Installer service holds its mutex "_MSIExecute" while it carries out an
// installation's changes, and answers any other installation with 1618 meanwhile. The service
// makes it in the system's session, so other sessions reach it through the global namespace.
constexpr wchar_t kInstallerMutexName[] = L"Global\\_MSIExecute";

}  // namespace

InstallerState Win32Launcher::wait_for_installer(std::chrono::milliseconds wait) {
    // READ_CONTROL to see who made it; the rest to take it for a moment and let it go again.
    UniqueHandle mutex(
        OpenMutexW(SYNCHRONIZE | READ_CONTROL | MUTEX_MODIFY_STATE, FALSE, kInstallerMutexName));
    // Not there: no installation runs. Not to be opened: msiexec itself will say.
    if (!mutex.valid()) return InstallerState::Free;
    // Any program can make an object of that name; only the system's (made with administrator
    // rights) is waited for, or anyone could hold every Windows Installer removal back.
    if (!owned_by_administrators(mutex.get())) {
        if (!said_installer_mutex_untrusted_.exchange(true)) {
            std::cerr << "[uninstall] the Windows Installer's mutex (Global\\_MSIExecute) was made "
                         "by a program without administrator rights; it is not waited for\n";
        }
        return InstallerState::Free;
    }
    const auto ms = std::clamp<std::int64_t>(wait.count(), 0, 0x7FFFFFFF);
    switch (WaitForSingleObject(mutex.get(), static_cast<DWORD>(ms))) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:
            // Free: let go at once, so that the next installation (ours) can take it.
            ReleaseMutex(mutex.get());
            return InstallerState::Free;
        case WAIT_TIMEOUT:
            return InstallerState::Busy;
        default:
            return InstallerState::Free;
    }
}

namespace {

// The batch's mutex in our private namespace, and the name it had before there was one (still
// used where the system has no private namespaces, trusted there only when an administrator
// made it). Private namespaces are not per session: batches of every session meet.
constexpr wchar_t kBatchMutexName[] = L"UninstallBatch";
constexpr wchar_t kBatchMutexFallbackName[] = L"Global\\TidewickUninstallBatch";

class MutexClaim final : public BatchClaim {
  public:
    explicit MutexClaim(UniqueHandle mutex) : mutex_(std::move(mutex)) {}
    ~MutexClaim() override {
        if (mutex_.valid()) ReleaseMutex(mutex_.get());
    }

  private:
    UniqueHandle mutex_;
};

}  // namespace

std::unique_ptr<BatchClaim> Win32Launcher::claim_batch(std::string& why) {
    OwnMutex mutex = open_own_mutex(kBatchMutexName, kBatchMutexFallbackName, false);
    if (mutex.kind == OwnMutex::Kind::Unusable) {
        // Refusing every batch would hand whoever holds the name a way to stop all uninstalls;
        // this batch still runs, only without the machine-wide guard (the one in this process
        // stays).
        std::cerr << "[guard] the uninstall batch runs without the machine-wide guard: "
                  << mutex.problem << "\n";
        return std::make_unique<MutexClaim>(UniqueHandle());
    }
    switch (WaitForSingleObject(mutex.handle.get(), 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // a batch whose process ended without letting go
            return std::make_unique<MutexClaim>(std::move(mutex.handle));
        case WAIT_TIMEOUT:
            why = std::string(kAnotherBatch);
            return nullptr;
        default:
            why = "Cannot tell whether another uninstall batch is running: " +
                  format_os_error(GetLastError());
            return nullptr;
    }
}

}  // namespace tw::platform::win32
