// The single-instance guard is a mutex of our own (own_objects_win32.h) plus a message-only window
// of a known class in the first instance; a second launch finds that window, lets its owner take
// the foreground and hands over its arguments with WM_COPYDATA. Links go to the desktop shell's
// own process, which runs with the signed-in user's rights, through its scripting interface;
// ShellExecuteW is the fallback where that cannot be reached.
#include <windows.h>

#include <exdisp.h>
#include <servprov.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <atomic>
#include <iostream>
#include <string>

#include "platform/desktop.h"
#include "platform/elevation.h"
#include "platform/os_error.h"
#include "platform/win32/own_objects_win32.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

constexpr ULONG_PTR kLaunchMagic = 0x54574C31;  // identifies our WM_COPYDATA

using SecondLaunch = std::function<void(std::vector<std::string>, std::string)>;

// Arguments and folder travel as one UTF-8 JSON-free blob: the folder, then each argument, each
// ended by a NUL.
std::string pack(const std::vector<std::string>& args, const std::string& folder) {
    std::string blob = folder;
    blob.push_back('\0');
    for (const auto& arg : args) {
        blob += arg;
        blob.push_back('\0');
    }
    return blob;
}

class Win32SingleInstance final : public SingleInstance {
  public:
    Win32SingleInstance(win32::UniqueHandle mutex, std::wstring class_name, SecondLaunch callback)
        : mutex_(std::move(mutex)),
          class_name_(std::move(class_name)),
          callback_(std::move(callback)) {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &Win32SingleInstance::proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = class_name_.c_str();
        RegisterClassW(&window_class);
        window_ = CreateWindowExW(0, class_name_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        if (window_ != nullptr) {
            SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        }
    }
    ~Win32SingleInstance() override {
        if (window_ != nullptr) DestroyWindow(window_);
        if (mutex_.valid()) ReleaseMutex(mutex_.get());
    }

  private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_COPYDATA) {
            auto* self =
                reinterpret_cast<Win32SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (self == nullptr || data == nullptr || data->dwData != kLaunchMagic) return FALSE;
            const std::string blob(static_cast<const char*>(data->lpData), data->cbData);
            std::vector<std::string> parts;
            std::size_t start = 0;
            for (std::size_t i = 0; i < blob.size(); ++i) {
                if (blob[i] == '\0') {
                    parts.push_back(blob.substr(start, i - start));
                    start = i + 1;
                }
            }
            std::string folder = parts.empty() ? std::string() : parts.front();
            if (!parts.empty()) parts.erase(parts.begin());
            if (self->callback_) self->callback_(std::move(parts), std::move(folder));
            return TRUE;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    win32::UniqueHandle mutex_;  // none when started without the guard
    std::wstring class_name_;
    SecondLaunch callback_;
    HWND window_ = nullptr;
};

bool window_process_is_elevated(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    const win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    HANDLE raw_token = nullptr;
    if (!process.valid() || !OpenProcessToken(process.get(), TOKEN_QUERY, &raw_token)) return false;
    const win32::UniqueHandle token(raw_token);
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation,
                               &returned) &&
           elevation.TokenIsElevated != 0;
}

// The running instance's window. Any program may make a window of the same class to catch the
// launches (and their arguments) meant for Tidewick; an elevated launch hands over only to a
// window whose process is elevated too, which a program without administrator rights cannot be.
HWND find_first_instance(const std::wstring& class_name) {
    const bool elevated = process_is_elevated();
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr);
         window != nullptr;
         window = FindWindowExW(HWND_MESSAGE, window, class_name.c_str(), nullptr)) {
        if (!elevated || window_process_is_elevated(window)) return window;
    }
    return nullptr;
}

std::string current_folder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return {};
    return win32::narrow(std::wstring_view(buffer, length));
}

}  // namespace

Result<SingleInstanceClaim> claim_single_instance(std::string_view name,
                                                  const std::vector<std::string>& args,
                                                  SecondLaunch on_second_launch) {
    const std::wstring wide = win32::widen(name);
    // Per session: two users on one machine each get their own instance. The private namespace
    // is machine-wide, so the session is part of the name there; the fallback name is in the
    // session's own namespace (Local\).
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    win32::OwnMutex mutex = win32::open_own_mutex(wide + L".instance." + std::to_wstring(session),
                                                  L"Local\\" + wide + L".instance", true);
    const std::wstring class_name = wide + L".instance";
    if (mutex.kind != win32::OwnMutex::Kind::Existing) {
        if (mutex.kind == win32::OwnMutex::Kind::Unusable) {
            // Whoever holds the name must not keep Tidewick from starting: it starts as the
            // first instance, and later launches may start beside it.
            std::cerr << "[guard] starting without the single-instance guard: " << mutex.problem
                      << "\n";
        }
        SingleInstanceClaim claim;
        claim.guard = std::make_unique<Win32SingleInstance>(std::move(mutex.handle), class_name,
                                                            std::move(on_second_launch));
        return claim;
    }
    mutex.handle.reset();
    // The first instance makes its window right after its mutex; give it a moment to appear.
    HWND first = nullptr;
    for (int attempt = 0; attempt < 50 && first == nullptr; ++attempt) {
        first = find_first_instance(class_name);
        if (first == nullptr) Sleep(100);
    }
    if (first == nullptr) return Error{"another instance is running but cannot be reached"};
    SingleInstanceClaim claim;
    claim.already_running = true;
    // The running instance shows its window when told of this launch; it may bring it to the
    // front only if the foreground process, this one, allows it first.
    DWORD running = 0;
    GetWindowThreadProcessId(first, &running);
    claim.running_process = running;
    if (running != 0) claim.foreground_allowed = AllowSetForegroundWindow(running) != FALSE;
    const std::string blob = pack(args, current_folder());
    COPYDATASTRUCT data{};
    data.dwData = kLaunchMagic;
    data.cbData = static_cast<DWORD>(blob.size());
    data.lpData = const_cast<char*>(blob.data());
    DWORD_PTR result = 0;
    SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                        5000, &result);
    return claim;
}

namespace {

using win32::Com;

// COM on this thread for the length of a call, unless the thread already has it.
class ComApartment {
  public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    // RPC_E_CHANGED_MODE: the thread is in the other kind of apartment, which serves as well.
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

  private:
    HRESULT result_;
};

std::string step_failed(const char* step, HRESULT hr) {
    return std::string(step) + " failed: " + format_os_error(static_cast<std::uint32_t>(hr));
}

// Asks the desktop shell's process to open `url`, as the desktop itself would on a double click:
// the shell windows' list gives the desktop's browser, its active view, that view's automation
// object and from it the shell's own dispatch object, whose ShellExecute runs in that process.
// The reason when any step fails.
std::optional<std::string> open_in_desktop_shell(const std::wstring& url) {
    const ComApartment com;
    if (!com.usable()) return std::string("COM cannot be used on this thread");
    Com<IShellWindows> windows;
    HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IShellWindows, windows.put_void());
    if (FAILED(hr)) return step_failed("reaching the shell windows' list", hr);
    VARIANT location;
    VariantInit(&location);
    VARIANT root;
    VariantInit(&root);
    long desktop_window = 0;
    Com<IDispatch> desktop;
    hr = windows->FindWindowSW(&location, &root, SWC_DESKTOP, &desktop_window, SWFO_NEEDDISPATCH,
                               desktop.put());
    if (hr != S_OK || desktop.get() == nullptr) {
        return hr == S_OK || hr == S_FALSE ? std::string("the desktop shell has no desktop window")
                                           : step_failed("finding the desktop window", hr);
    }
    Com<IServiceProvider> services;
    hr = desktop->QueryInterface(IID_IServiceProvider, services.put_void());
    if (FAILED(hr)) return step_failed("asking the desktop for its services", hr);
    Com<IShellBrowser> browser;
    hr = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.put_void());
    if (FAILED(hr)) return step_failed("reaching the desktop's browser", hr);
    Com<IShellView> view;
    hr = browser->QueryActiveShellView(view.put());
    if (FAILED(hr) || view.get() == nullptr) return step_failed("reaching the desktop's view", hr);
    Com<IDispatch> background;
    hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.put_void());
    if (FAILED(hr)) return step_failed("reaching the desktop view's automation", hr);
    Com<IShellFolderViewDual> folder_view;
    hr = background->QueryInterface(IID_IShellFolderViewDual, folder_view.put_void());
    if (FAILED(hr)) return step_failed("reaching the desktop view's automation", hr);
    Com<IDispatch> application;
    hr = folder_view->get_Application(application.put());
    if (FAILED(hr) || application.get() == nullptr) {
        return step_failed("reaching the shell's dispatch object", hr);
    }
    Com<IShellDispatch2> shell;
    hr = application->QueryInterface(IID_IShellDispatch2, shell.put_void());
    if (FAILED(hr)) return step_failed("reaching the shell's dispatch object", hr);

    BSTR file = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
    BSTR verb = SysAllocString(L"open");
    if (file == nullptr || verb == nullptr) {
        SysFreeString(file);
        SysFreeString(verb);
        return std::string("out of memory");
    }
    VARIANT none;
    VariantInit(&none);
    VARIANT operation;
    VariantInit(&operation);
    operation.vt = VT_BSTR;
    operation.bstrVal = verb;
    VARIANT show;
    VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    hr = shell->ShellExecute(file, none, none, operation, show);
    SysFreeString(file);
    SysFreeString(verb);
    if (FAILED(hr)) return step_failed("the desktop shell's ShellExecute", hr);
    return std::nullopt;
}

// Said once per process: links open with this process's rights instead of the user's own.
void note_links_elevated(const std::string& why) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    std::cerr << "[shell] links open with this program's rights: the desktop shell cannot open "
                 "them ("
              << why << ")\n";
}

}  // namespace

std::optional<Error> open_external_link(const std::string& url) {
    if (!is_external_link(url)) return Error{"not a link for the default handler: " + url};
    const std::wstring wide = win32::widen(url);
    if (wide.empty()) return Error{"cannot open " + url + ": it is not valid text"};
    // Through the desktop shell, the browser or mail program runs as the signed-in user, never
    // with the administrator rights this program holds.
    const auto not_through_shell = open_in_desktop_shell(wide);
    if (!not_through_shell) return std::nullopt;
    note_links_elevated(*not_through_shell);
    const auto status = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (status <= 32) return Error{"cannot open " + url + ": " + format_os_error(GetLastError())};
    return std::nullopt;
}

}  // namespace tw::platform
