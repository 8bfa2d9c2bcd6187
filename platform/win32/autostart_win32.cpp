// The logon entry as a Task Scheduler task, registered as a whole XML document through the
// scheduler's COM interface. Every call runs on a short-lived thread with a COM apartment of its
// own, so the caller's thread (the UI thread, which the web view needs in a single-threaded
// apartment) is never touched.
#include <windows.h>

#include <sddl.h>
#include <taskschd.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/autostart.h"
#include "platform/logon_task_xml.h"
#include "platform/os_error.h"
#include "platform/self_process.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

using win32::Com;
using win32::narrow;
using win32::widen;

// Owns one BSTR, whether allocated by us or handed back by the scheduler.
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(const std::wstring& text) : b_(SysAllocStringLen(text.data(), size(text))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b_); }
    BSTR get() const { return b_; }
    BSTR* put() {
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    std::wstring text() const { return b_ == nullptr ? std::wstring() : std::wstring(b_); }

  private:
    static UINT size(const std::wstring& text) { return static_cast<UINT>(text.size()); }
    BSTR b_ = nullptr;
};

std::string hresult_text(HRESULT hr) {
    const auto code = static_cast<std::uint32_t>(hr);
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return format_os_error(HRESULT_CODE(hr));
    char hex[16];
    wsprintfA(hex, "0x%08lX", static_cast<unsigned long>(code));
    return system_error_message(code) + " (" + hex + ")";
}

Error failed(const char* what, HRESULT hr) {
    return Error{std::string(what) + ": " + hresult_text(hr)};
}

bool task_missing(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
           hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// Runs `work` on a fresh thread inside a multithreaded COM apartment and returns its result.
template <typename Work>
auto in_com_apartment(Work work) -> decltype(work()) {
    decltype(work()) result{};
    std::thread worker([&] {
        const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(init)) {
            if constexpr (std::is_same_v<decltype(result), bool>) {
                result = false;
            } else {
                result = failed("COM cannot be started", init);
            }
            return;
        }
        result = work();
        CoUninitialize();
    });
    worker.join();
    return result;
}

// The user this process runs as, as a security identifier.
struct CurrentUser {
    std::vector<BYTE> sid;
    std::wstring sid_text;
};

Result<CurrentUser> current_user() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return Error{"the process token cannot be read: " + format_os_error(GetLastError())};
    }
    win32::UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return Error{"the process's user cannot be read: " + format_os_error(GetLastError())};
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return Error{"the process's user cannot be named: " + format_os_error(GetLastError())};
    }
    CurrentUser user;
    user.sid_text = text;
    LocalFree(text);
    const auto* bytes = static_cast<const BYTE*>(sid);
    user.sid.assign(bytes, bytes + GetLengthSid(sid));
    return user;
}

// Whether the scheduler's account name `account` ("S-1-5-…" or "DOMAIN\name") is `user`.
bool same_account(const std::wstring& account, const CurrentUser& user) {
    if (account.empty()) return false;
    PSID parsed = nullptr;
    if (ConvertStringSidToSidW(account.c_str(), &parsed)) {
        const bool same = EqualSid(parsed, const_cast<BYTE*>(user.sid.data())) != FALSE;
        LocalFree(parsed);
        return same;
    }
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid;
    wchar_t domain[256];
    DWORD domain_size = ARRAYSIZE(domain);
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sid_size, domain, &domain_size, &use)) {
        return false;
    }
    return EqualSid(sid, const_cast<BYTE*>(user.sid.data())) != FALSE;
}

class Scheduler {
  public:
    // Connects to the local scheduler and opens its root folder.
    std::optional<Error> connect() {
        HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ITaskService, reinterpret_cast<void**>(service_.put()));
        if (FAILED(hr)) return failed("the Task Scheduler cannot be reached", hr);
        VARIANT none;
        VariantInit(&none);
        hr = service_->Connect(none, none, none, none);
        if (FAILED(hr)) return failed("the Task Scheduler cannot be reached", hr);
        Bstr root(L"\\");
        hr = service_->GetFolder(root.get(), root_.put());
        if (FAILED(hr)) return failed("the Task Scheduler's root folder cannot be opened", hr);
        return std::nullopt;
    }
    ITaskService* service() const { return service_.get(); }
    ITaskFolder* root() const { return root_.get(); }

  private:
    Com<ITaskService> service_;
    Com<ITaskFolder> root_;
};

// The account the registered task `name` belongs to, as its document names it. Nothing when
// there is no such task; an error when it cannot be read.
Result<std::optional<std::wstring>> task_owner(Scheduler& scheduler, const std::wstring& name) {
    Com<IRegisteredTask> task;
    Bstr path(name);
    HRESULT hr = scheduler.root()->GetTask(path.get(), task.put());
    if (task_missing(hr)) return std::optional<std::wstring>();
    if (FAILED(hr)) return failed("the logon task cannot be read", hr);
    Bstr xml;
    hr = task->get_Xml(xml.put());
    if (FAILED(hr)) return failed("the logon task cannot be read", hr);
    const std::optional<std::string> account = logon_task_account(narrow(xml.text()));
    return std::optional<std::wstring>(account ? widen(*account) : std::wstring());
}

// Removes the value older versions left under the per-user Run key.
std::optional<Error> remove_old_run_value(const std::wstring& name) {
    HKEY key = nullptr;
    LSTATUS status =
        RegOpenKeyExW(HKEY_CURRENT_USER, widen(kRunKeyPath).c_str(), 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) {
        return Error{"the old logon value cannot be removed: " + format_os_error(status)};
    }
    status = RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return Error{"the old logon value cannot be removed: " + format_os_error(status)};
    }
    return std::nullopt;
}

class LogonTaskAutostart final : public Autostart {
  public:
    LogonTaskAutostart(const std::string& name, std::optional<std::string> executable)
        : name_(widen(name)), executable_(std::move(executable)) {}

    // Calls may come from several threads (the tray, the start-up step); they reach the
    // scheduler one at a time, in the order they were made.
    std::optional<Error> enable() override {
        std::lock_guard lock(mutex_);
        const std::optional<std::string> exe = executable_ ? executable_ : own_executable_path();
        if (!exe) return Error{"the program's own path cannot be read"};
        const std::string command = logon_command(*exe);
        if (auto failure = in_com_apartment([&] { return register_task(command); })) {
            return failure;
        }
        return remove_old_run_value(name_);
    }

    std::optional<Error> disable() override {
        std::lock_guard lock(mutex_);
        if (auto failure = in_com_apartment([&] { return delete_own_task(); })) return failure;
        return remove_old_run_value(name_);
    }

    bool is_enabled() override {
        std::lock_guard lock(mutex_);
        return in_com_apartment([&] {
            auto user = current_user();
            Scheduler scheduler;
            if (!user.ok() || scheduler.connect()) return false;
            auto owner = task_owner(scheduler, name_);
            return owner.ok() && owner.value() && same_account(*owner.value(), user.value());
        });
    }

  private:
    std::optional<Error> register_task(const std::string& command) {
        auto user = current_user();
        if (!user.ok()) return Error{user.error()};
        Scheduler scheduler;
        if (auto failure = scheduler.connect()) return failure;
        // The task goes in as a whole document, so the scheduler checks every part of it at once.
        const std::string xml = logon_task_xml({narrow(user.value().sid_text), command,
                                                "Starts " + narrow(name_) + " when you sign in."});
        Bstr path(name_);
        Bstr text(widen(xml));
        VARIANT none;
        VariantInit(&none);
        Com<IRegisteredTask> registered;
        const HRESULT hr = scheduler.root()->RegisterTask(
            path.get(), text.get(), TASK_CREATE_OR_UPDATE, none, none, TASK_LOGON_INTERACTIVE_TOKEN,
            none, registered.put());
        if (FAILED(hr)) return failed("the logon task cannot be registered", hr);
        return std::nullopt;
    }

    // Deletes the task when it is this user's; another user's task stays theirs.
    std::optional<Error> delete_own_task() {
        auto user = current_user();
        if (!user.ok()) return Error{user.error()};
        Scheduler scheduler;
        if (auto failure = scheduler.connect()) return failure;
        auto owner = task_owner(scheduler, name_);
        if (!owner.ok()) return Error{owner.error()};
        if (!owner.value() || !same_account(*owner.value(), user.value())) return std::nullopt;
        Bstr path(name_);
        const HRESULT hr = scheduler.root()->DeleteTask(path.get(), 0);
        if (FAILED(hr) && !task_missing(hr)) return failed("the logon task cannot be deleted", hr);
        return std::nullopt;
    }

    std::mutex mutex_;
    std::wstring name_;
    std::optional<std::string> executable_;
};

}  // namespace

std::unique_ptr<Autostart> make_logon_task_autostart(const std::string& task_name,
                                                     const std::optional<std::string>& executable) {
    return std::make_unique<LogonTaskAutostart>(task_name, executable);
}

std::string logon_command(const std::string& executable) {
    return "\"" + executable + "\"";
}

}  // namespace tw::platform
