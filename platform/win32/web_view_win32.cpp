// The system web view in a window of ours: the window (frameless or framed, resizable, its
// minimum size kept inside its monitor's work area, per-monitor dpi), the web view's controller
// filling its client area, the page served from memory under one https origin, the page's
// messages in and ours out, and what the window goes through reported as events.
#include <windows.h>

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <deque>
#include <exception>
#include <utility>

#include "platform/desktop.h"
#include "platform/elevation.h"
#include "platform/os_error.h"
#include "platform/user_data.h"
#include "platform/web_view.h"
#include "platform/web_view_runtime.h"
#include "platform/win32/web_view_loader_win32.h"
#include "platform/win32/webview2_abi.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

using namespace webview2;
using win32::narrow;
using win32::widen;

// ---- COM plumbing ------------------------------------------------------------------------

template <typename T>
constexpr const GUID* iid_of = nullptr;
// Gives each interface in the list its own IID. One that is not listed keeps the null above, and
// Handler::QueryInterface dereferences iid_of without a test, so an interface must be listed
// before a Handler is made for it.
#define TW_WV2_IID_OF(name, ...) \
    template <>                  \
    constexpr const GUID* iid_of<name> = &IID_##name;
TW_WV2_INTERFACES(TW_WV2_IID_OF)
#undef TW_WV2_IID_OF

// Owns one reference.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    // Takes a reference the caller already holds.
    explicit ComRef(T* owned) : p_(owned) {}
    ComRef(const ComRef& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    // Taken by value: the argument arrives already copied or moved, the pointers change places,
    // and the object held before is released when `other` goes out of scope. Assigning a ComRef to
    // itself keeps the object alive, as the copy holds a second reference during the swap.
    ComRef& operator=(ComRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComRef() {
        if (p_) p_->Release();
    }
    // Adds a reference to a pointer lent to us.
    static ComRef borrow(T* lent) {
        if (lent) lent->AddRef();
        return ComRef(lent);
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For calls that return an object through an out parameter. What was held is released first,
    // since the callee overwrites the pointer without looking at it; the reference the callee
    // hands out is then owned here.
    T** put() {
        *this = ComRef();
        return &p_;
    }

  private:
    T* p_ = nullptr;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A handler object for one of the web view's completion or event interfaces: Invoke calls a
// function. Exceptions never cross back into the web view.
template <typename Interface, typename... Args>
class Handler final : public Interface {
  public:
    using Function = std::function<void(Args...)>;
    // The new handler starts with one reference, which the returned ComRef owns. Callers pass
    // `.get()` of that temporary straight to the web view, which takes a reference of its own
    // during the call; that one keeps the handler alive once the statement ends.
    static ComRef<Interface> make(Function function) {
        return ComRef<Interface>(new Handler(std::move(function)));
    }

    // Answers for IUnknown and the one interface. A pointer given out carries its own reference,
    // which the asker must release; for another IID the out parameter is set to null, as COM
    // requires.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, *iid_of<Interface>)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because no member may be touched after `delete this`. The atomic
        // decrement gives zero to one caller only, so the object is deleted once even when
        // references are released on different threads.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    // Answers S_OK whatever the function did: the host learns of a failure through the window's
    // events, not through this result.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            function_(args...);
        } catch (const std::exception&) {
            // Nothing is thrown on purpose; a failure here must not unwind into the runtime.
        }
        return S_OK;
    }

  private:
    // Private, so that handlers come from make() and live on the heap: Release deletes the object,
    // which must never happen to one on the stack or inside another object.
    explicit Handler(Function function) : function_(std::move(function)) {}
    std::atomic<ULONG> references_{1};
    Function function_;
};

#pragma GCC diagnostic pop

using EnvironmentDone = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>;
using ControllerDone = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               ICoreWebView2Controller*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptRun = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                              ICoreWebView2ProcessFailedEventArgs*>;

// A string the web view handed out, freed with CoTaskMemFree.
std::string take_string(LPWSTR text) {
    // The text belongs to this function from here on, and the caller must not use the pointer
    // again. Null gives an empty string.
    if (text == nullptr) return {};
    std::string result = narrow(text);
    CoTaskMemFree(text);
    return result;
}

// An HRESULT is signed and its failures are negative. The cast keeps the bits, so 0x80004005 is
// passed on as 2147500037.
std::string hresult_text(HRESULT result) {
    return format_os_error(static_cast<std::uint32_t>(result));
}

// Folds only A to Z, whatever the locale, so "HTTPS:" matches "https:" while letters outside ASCII
// must be equal byte for byte. The callers use it to tell our origin from others; as it compares
// nothing but the prefix, the origin has to end in its slash, or a longer host name with the same
// beginning would match as well.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// The request's path on the origin, with its leading "/", without query or fragment.
std::string path_on_origin(std::string_view uri, std::string_view origin) {
    // The caller must have checked that `uri` starts with `origin`, because substr throws when the
    // offset lies past the end. The origin's own last slash is cut off here and put back below:
    // what follows the origin as "js/app.js?v=2#top" becomes "/js/app.js", and nothing after the
    // origin becomes "/".
    std::string_view rest = uri.substr(origin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    return "/" + std::string(rest);
}

// The phrases are literals, so the view stays valid after the return. A status the page's source
// chooses outside this list, such as 500, is sent with "Error".
std::string_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        default:
            return "Error";
    }
}

// ---- The window ---------------------------------------------------------------------------

constexpr wchar_t kWindowClass[] = L"TidewickWebViewWindow";
// Neither style holds WS_VISIBLE: create() sizes and places the window while it is hidden and
// shows it last, so it does not appear and then jump.
constexpr DWORD kFramedStyle = WS_OVERLAPPEDWINDOW;
// No caption or border drawn, but the sizing frame and the system menu's commands stay.
constexpr DWORD kFramelessStyle =
    WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// From logical units to pixels, rounded to the nearest: at 144 dpi 800 becomes 1200, and 335
// becomes 503 (502.5 rounded up). At 96 dpi nothing changes.
int scaled(int logical, UINT dpi) {
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

class Win32WebViewRuntime;

// One native window and the web view inside it, which come to life in stages: create() makes the
// window, attach() asks for the controller, controller_ready() sets up the view, and the page is
// opened once its script is registered. Until then controller_ and view_ are null, so code that
// uses them tests them first, while the plain window commands already work.
class Win32WebViewWindow final : public WebViewWindow {
  public:
    Win32WebViewWindow(Win32WebViewRuntime& runtime, WebViewWindowOptions options,
                       WebViewEvents events)
        : runtime_(runtime),
          options_(std::move(options)),
          events_(std::move(events)),
          decorated_(options_.decorations),
          alive_(std::make_shared<bool>(true)) {}

    // The flag goes first, so a completion that arrives from now on finds the window gone. Closing
    // the controller ends the view's events, whose handlers hold a bare `this`. The user data is
    // cleared before DestroyWindow because that call sends messages at once, and with a null
    // pointer procedure() gives them to the system instead of to a half-destroyed object.
    ~Win32WebViewWindow() override {
        *alive_ = false;
        // Gone on purpose: nothing more is reported.
        events_ = WebViewEvents{};
        if (controller_) controller_->Close();
        controller_ = ComRef<ICoreWebView2Controller>();
        view_ = ComRef<ICoreWebView2>();
        if (hwnd_ != nullptr) {
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
    }

    Result<bool> create();
    // The environment is ready (or failed): make the controller.
    void attach(ICoreWebView2Environment* environment);
    // Only tells the owner. The window, and whatever there is of the web view, stay as they are
    // until the owner destroys the object.
    void fail(const std::string& reason) {
        if (events_.failed) events_.failed(reason);
    }

    void show() override {
        // SW_SHOW would leave a minimized window minimized. SW_RESTORE is kept for that case
        // alone, since on a maximized window it would undo the maximizing.
        if (IsIconic(hwnd_)) {
            ShowWindow(hwnd_, SW_RESTORE);
        } else {
            ShowWindow(hwnd_, SW_SHOW);
        }
        SetForegroundWindow(hwnd_);
    }
    void hide() override { ShowWindow(hwnd_, SW_HIDE); }
    void minimize() override { ShowWindow(hwnd_, SW_MINIMIZE); }
    void unminimize() override {
        // The test matters: SW_RESTORE on a window that is maximized and not minimized would
        // shrink it.
        if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    }
    void maximize() override { ShowWindow(hwnd_, SW_MAXIMIZE); }
    void unmaximize() override {
        // The other side of the same care: without the test, a minimized window would be brought
        // back up by a call that is only about maximizing.
        if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    }
    void focus() override {
        SetForegroundWindow(hwnd_);
        // Having the native window in front is not enough to type in the page; the keyboard focus
        // must also be moved into the web view.
        if (controller_) controller_->MoveFocus(0);  // programmatic
    }
    // Posted, so the call returns before the "close-requested" event is reported. The request
    // takes the same way through WM_CLOSE as the user's own close command.
    void request_close() override { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }
    void set_always_on_top(bool on) override {
        SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    void set_decorations(bool on) override {
        decorated_ = on;
        const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
        // The new style replaces the old one whole, so the bits for shown, minimized and maximized
        // are carried over; otherwise the style would contradict what is on the screen.
        const LONG_PTR kept = style & (WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
        SetWindowLongPtrW(hwnd_, GWL_STYLE, kept | (on ? kFramedStyle : kFramelessStyle));
        // Windows keeps the frame it worked out earlier until SWP_FRAMECHANGED makes it calculate
        // again. The zeros for place and size are ignored because of the other flags.
        SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    void set_title(const std::string& title) override {
        SetWindowTextW(hwnd_, widen(title).c_str());
    }
    void begin_drag(bool double_press) override {
        if (double_press) {
            ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
            return;
        }
        // The press happened in the web view's own window; the system's move loop takes over
        // once that window lets go of the mouse.
        ReleaseCapture();
        // Posted rather than sent, as the move loop runs until the button is let go; this way the
        // call from the page is finished before the loop starts.
        PostMessageW(hwnd_, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    }
    // True means that the web view took the message, not that the page has handled it. False means
    // there is no view yet, or that the web view refused it, as it does with text that is not
    // valid JSON.
    bool post_message(const std::string& json) override {
        if (!view_) return false;
        return SUCCEEDED(view_->PostWebMessageAsJson(widen(json).c_str()));
    }
    // True means only that the script was handed over. Its result and its errors go to the empty
    // handler and are dropped.
    bool execute_script(const std::string& script) override {
        if (!view_) return false;
        return SUCCEEDED(view_->ExecuteScript(widen(script).c_str(),
                                              ScriptRun::make([](HRESULT, LPCWSTR) {}).get()));
    }
    bool reload() override { return view_ && SUCCEEDED(view_->Reload()); }
    WebViewWindowState state() const override;
    NativeHandle handle() const override { return reinterpret_cast<NativeHandle>(hwnd_); }
    // False from the moment the window starts to go.
    std::weak_ptr<bool> alive() const { return alive_; }

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  private:
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    // Runs the owner's callback inside the window message. handle_message goes on using the
    // window's fields after some reports, so the callback must not destroy the window before it
    // returns; it should leave that for later.
    void report(WebViewWindowEvent event) {
        if (events_.window_event) events_.window_event(event);
    }
    // The bounds are in pixels of the window's client area, whose corner is 0,0. Sizes that arrive
    // before there is a controller are skipped here, so controller_ready() calls this once to
    // catch up.
    void fit_controller() {
        if (!controller_) return;
        RECT client{};
        GetClientRect(hwnd_, &client);
        controller_->put_Bounds(client);
    }
    void controller_ready(ICoreWebView2Controller* controller);
    void subscribe();
    void on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);

    // A reference, not an owner: the runtime must outlive its windows, because a window whose
    // browser process ends calls back into it.
    Win32WebViewRuntime& runtime_;
    WebViewWindowOptions options_;
    WebViewEvents events_;
    bool decorated_;
    HWND hwnd_ = nullptr;
    // The state last reported, not a setting. WM_SIZE compares against these two to report a
    // change once instead of at every resize.
    bool minimized_ = false;
    bool maximized_ = false;
    // Held by the window as well, because on_resource() makes its responses from it; it stays
    // usable here when the runtime lets go of its own reference.
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> view_;
    // The window is the lasting owner; callbacks that may come late keep weak pointers. They must
    // test both the lock and the value: the lock still succeeds while the destructor runs, and
    // only the false value tells them to stay away.
    std::shared_ptr<bool> alive_;
};

// ---- The runtime --------------------------------------------------------------------------

class Win32WebViewRuntime final : public WebViewRuntime {
  public:
    // The library moves in, so the module stays loaded for as long as this object lives.
    Win32WebViewRuntime(win32::LoadedWebViewLibrary library, std::wstring user_data)
        : library_(std::move(library)), user_data_(std::move(user_data)) {}

    // Success means that the native window exists, not that the page is there. Trouble with the
    // web view comes later through `events.failed`, and the page's opening through `events.ready`.
    // Window events, and a failure to start the environment, can reach the callbacks even before
    // this call returns, so they must not count on already having the window.
    Result<std::unique_ptr<WebViewWindow>> create_window(const WebViewWindowOptions& options,
                                                         WebViewEvents events) override {
        auto window = std::make_unique<Win32WebViewWindow>(*this, options, std::move(events));
        if (auto made = window->create(); !made) return Error{made.error()};
        // The window's own token says whether it still lives when the environment comes.
        waiting_.push_back(Waiting{window.get(), window->alive()});
        start_environment();
        return std::unique_ptr<WebViewWindow>(std::move(window));
    }

    std::string description() const override {
        return library_.location().version + " in " + library_.location().folder + " (" +
               library_.location().source + ")";
    }

  private:
    // The raw pointer may be used only after `alive` has been locked and found true, since the
    // owner may destroy a window while it waits.
    struct Waiting {
        Win32WebViewWindow* window;
        std::weak_ptr<bool> alive;
    };

    // Made once, the first time a window needs it; windows made meanwhile wait for it. After a
    // failure (or a browser process that ended) the next window tries again.
    void start_environment() {
        // With an environment at hand the window just queued is served at once, inside
        // create_window().
        if (environment_) return hand_out();
        if (creating_) return;
        // Set before the call, so that a window made while the answer is awaited joins the queue
        // instead of starting a second environment. Both ways out clear it before anyone is told,
        // which lets a callback that makes a new window in response start a fresh attempt.
        creating_ = true;
        const HRESULT started = library_.create_environment()(
            true, 0, user_data_.c_str(), nullptr,
            EnvironmentDone::make([this](HRESULT result, ICoreWebView2Environment* environment) {
                creating_ = false;
                if (FAILED(result) || environment == nullptr) {
                    return fail_waiting("the web view could not start: " + hresult_text(result));
                }
                // The pointer is only lent for the length of the callback, so a reference is added
                // to keep it.
                environment_ = ComRef<ICoreWebView2Environment>::borrow(environment);
                hand_out();
            }).get());
        // The request was refused outright, so the windows in the queue are told here.
        if (FAILED(started)) {
            creating_ = false;
            fail_waiting("the web view could not start: " + hresult_text(started));
        }
    }

    void hand_out() {
        // The queue is emptied into a local first: attach() can report a failure, and the owner's
        // callback may then make another window, which would add to the queue while it is being
        // walked.
        std::deque<Waiting> ready;
        ready.swap(waiting_);
        for (const Waiting& each : ready) {
            if (auto alive = each.alive.lock(); alive && *alive)
                each.window->attach(environment_.get());
        }
    }

    void fail_waiting(const std::string& reason) {
        std::deque<Waiting> failed;
        failed.swap(waiting_);
        for (const Waiting& each : failed) {
            // Looked at anew for each window, because the callback of an earlier one may have
            // destroyed a later one.
            if (auto alive = each.alive.lock(); alive && *alive) each.window->fail(reason);
        }
    }

    // Declared before environment_, and so destroyed after it: releasing the environment calls
    // into this library's code, which must still be loaded then.
    win32::LoadedWebViewLibrary library_;
    std::wstring user_data_;
    ComRef<ICoreWebView2Environment> environment_;
    bool creating_ = false;
    std::deque<Waiting> waiting_;

  public:
    // A browser process that ended takes the environment with it.
    void drop_environment() { environment_ = ComRef<ICoreWebView2Environment>(); }
};

// ---- The window's parts --------------------------------------------------------------------

Result<bool> Win32WebViewWindow::create() {
    // A window class is registered once for the process, however many windows are made; the
    // static's initializer runs on the first call and its result is kept.
    static const ATOM registered = [] {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = &Win32WebViewWindow::procedure;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // A system colour stands in for a brush as its index plus one, so that index 0 can be told
        // from no brush.
        cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        cls.lpszClassName = kWindowClass;
        // The program's icon, when its resources carry one (resource 1).
        cls.hIcon = LoadIconW(cls.hInstance, MAKEINTRESOURCEW(1));
        cls.hIconSm = cls.hIcon;
        return RegisterClassExW(&cls);
    }();
    if (registered == 0)
        return Error{"the window class cannot be registered: " + format_os_error(GetLastError())};

    DWORD ex_style = 0;
    if (options_.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
    if (options_.always_on_top) ex_style |= WS_EX_TOPMOST;
    DWORD style = options_.decorations ? kFramedStyle : kFramelessStyle;
    // Without the sizing frame the edges cannot be dragged. state() reads `resizable` back from
    // this same style bit.
    if (!options_.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    // Made at the system's default place, then sized for the dpi of the monitor it landed on.
    hwnd_ = CreateWindowExW(ex_style, kWindowClass, widen(options_.title).c_str(), style,
                            CW_USEDEFAULT, CW_USEDEFAULT, options_.size.width, options_.size.height,
                            nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr)
        return Error{"the window cannot be made: " + format_os_error(GetLastError())};
    const UINT dpi = GetDpiForWindow(hwnd_) == 0 ? USER_DEFAULT_SCREEN_DPI : GetDpiForWindow(hwnd_);
    // The options give the size of the content in logical units, while SetWindowPos wants the
    // outer size in pixels. 800 by 600 at 144 dpi is 1200 by 900 of content, to which the frame is
    // added.
    RECT outer{0, 0, scaled(options_.size.width, dpi), scaled(options_.size.height, dpi)};
    AdjustWindowRectEx(&outer, style, FALSE, ex_style);
    int width = outer.right - outer.left;
    int height = outer.bottom - outer.top;
    // Never larger than the work area of the monitor it opens on, and wholly inside it: a
    // window whose bottom edge is below the taskbar hides what the page shows last.
    RECT placed{};
    GetWindowRect(hwnd_, &placed);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info)) {
        const RECT& work = info.rcWork;
        // Size before place: once the width is at most the work area's, the upper limit given to
        // clamp cannot fall below the lower one, which clamp requires. With a work area of 1920 by
        // 1040 from 0,0, a window of 1200 by 1100 placed at 800,100 becomes 1200 by 1040 at 720,0.
        width = std::min<int>(width, work.right - work.left);
        height = std::min<int>(height, work.bottom - work.top);
        placed.left = std::clamp<LONG>(placed.left, work.left, work.right - width);
        placed.top = std::clamp<LONG>(placed.top, work.top, work.bottom - height);
    }
    SetWindowPos(hwnd_, nullptr, placed.left, placed.top, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (options_.visible) ShowWindow(hwnd_, options_.maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
    return true;
}

// Asks for the controller and returns; the answer comes later through the message loop. The
// callback holds a weak pointer to the flag besides `this`, as the owner may have destroyed the
// window by then.
void Win32WebViewWindow::attach(ICoreWebView2Environment* environment) {
    environment_ = ComRef<ICoreWebView2Environment>::borrow(environment);
    std::weak_ptr<bool> alive = alive_;
    const HRESULT started = environment->CreateCoreWebView2Controller(
        hwnd_, ControllerDone::make([this, alive](HRESULT result, ICoreWebView2Controller* made) {
                   auto still = alive.lock();
                   if (!still || !*still) {
                       // The window this controller was made for is gone and nobody else will own
                       // it, so it is closed here.
                       if (made != nullptr) made->Close();
                       return;
                   }
                   if (FAILED(result) || made == nullptr) {
                       return fail("the web view could not be placed in the window: " +
                                   hresult_text(result));
                   }
                   controller_ready(made);
               }).get());
    if (FAILED(started))
        fail("the web view could not be placed in the window: " + hresult_text(started));
}

void Win32WebViewWindow::controller_ready(ICoreWebView2Controller* controller) {
    // The controller is lent by the callback, so a reference is added. The view, in contrast,
    // comes through an out parameter with a reference already ours.
    controller_ = ComRef<ICoreWebView2Controller>::borrow(controller);
    if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
        return fail("the web view gave no view to show the page in");
    }
    ComRef<ICoreWebView2Settings> settings;
    // Settings are made before the page is opened, so its document starts with them. If they
    // cannot be had, the page is still shown with the web view's defaults.
    if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
        const BOOL developer = options_.developer_mode ? TRUE : FALSE;
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_AreDevToolsEnabled(developer);
        settings->put_AreDefaultContextMenusEnabled(developer);
        settings->put_IsZoomControlEnabled(developer);
        settings->put_IsStatusBarEnabled(developer);
        // The browser's own keys (reload, which would wipe the page's state, history steps,
        // find, print) are off too; the page still sees every key. Runtimes older than the
        // setting do not have it, and keep their keys.
        ComRef<ICoreWebView2Settings3> keys;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                               reinterpret_cast<void**>(keys.put()))) &&
            keys) {
            keys->put_AreBrowserAcceleratorKeysEnabled(developer);
        }
    }
    // The window has usually had its sizes before the controller existed, and no further WM_SIZE
    // need come, so the view is fitted by hand.
    fit_controller();
    controller_->put_IsVisible(TRUE);
    // Before the first navigation, since the page itself is served by one of these handlers.
    subscribe();
    // The script must be in place before the first document is made, so the page is loaded
    // once the web view has taken it.
    std::weak_ptr<bool> alive = alive_;
    const std::wstring script = widen(options_.document_script);
    const HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(
        script.c_str(), ScriptAdded::make([this, alive](HRESULT result, LPCWSTR) {
                            auto still = alive.lock();
                            if (!still || !*still) return;
                            if (FAILED(result)) {
                                return fail("the page's script interface could not be added: " +
                                            hresult_text(result));
                            }
                            const std::string start = options_.origin + options_.start_page;
                            if (FAILED(view_->Navigate(widen(start).c_str()))) {
                                return fail("the page cannot be opened");
                            }
                            // Ready means that the navigation was accepted. That the page has
                            // finished loading is told by the page_load event with true.
                            if (events_.ready) events_.ready();
                        }).get());
    if (FAILED(added))
        fail("the page's script interface could not be added: " + hresult_text(added));
}

void Win32WebViewWindow::subscribe() {
    // One token is overwritten by each registration, as no handler is ever removed singly: they
    // stay until the controller is closed. That is also why they may hold a bare `this`, which the
    // destructor outlasts by closing the controller first.
    EventToken token{};
    // The filter must be added along with the handler: without it the web view raises no resource
    // event for these addresses.
    const std::wstring filter = widen(options_.origin + "*");
    view_->AddWebResourceRequestedFilter(filter.c_str(), kWebResourceContextAll);
    view_->add_WebResourceRequested(
        ResourceRequested::make([this](ICoreWebView2*,
                                       ICoreWebView2WebResourceRequestedEventArgs* args) {
            on_resource(args);
        }).get(),
        &token);
    view_->add_WebMessageReceived(
        MessageReceived::make([this](ICoreWebView2*,
                                     ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR source = nullptr;
            if (FAILED(args->get_Source(&source))) return;
            // Only our own page may speak to the host.
            if (!starts_with_ascii_nocase(take_string(source), options_.origin)) return;
            LPWSTR json = nullptr;
            if (FAILED(args->get_WebMessageAsJson(&json))) return;
            const std::string text = take_string(json);
            if (events_.message) events_.message(text);
        }).get(),
        &token);
    view_->add_NavigationStarting(
        NavigationStarting::make([this](ICoreWebView2*,
                                        ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            if (FAILED(args->get_Uri(&uri))) return;
            const std::string target = take_string(uri);
            if (starts_with_ascii_nocase(target, options_.origin)) {
                // False marks the start of a load; the completed handler below reports true.
                if (events_.page_load) events_.page_load(false, target);
                return;
            }
            // The window shows our page and nothing else; links go to the user's own programs.
            args->put_Cancel(TRUE);
            // Only targets that is_external_link accepts are passed on. The rest are cancelled
            // without a word to the owner.
            if (is_external_link(target) && events_.open_link) events_.open_link(target);
        }).get(),
        &token);
    view_->add_NavigationCompleted(
        NavigationCompleted::make([this](ICoreWebView2*,
                                         ICoreWebView2NavigationCompletedEventArgs*) {
            // The address is read from the view. The event's own arguments are not looked at, so
            // true means that the navigation ended, whether or not it succeeded.
            LPWSTR source = nullptr;
            std::string url;
            if (SUCCEEDED(view_->get_Source(&source))) url = take_string(source);
            if (events_.page_load) events_.page_load(true, url);
        }).get(),
        &token);
    view_->add_NewWindowRequested(
        NewWindowRequested::make([this](ICoreWebView2*,
                                        ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Never a second web view window.
            args->put_Handled(TRUE);
            LPWSTR uri = nullptr;
            if (FAILED(args->get_Uri(&uri))) return;
            const std::string target = take_string(uri);
            // The same rule as for links followed in the window itself, so a link behaves alike
            // whichever way the page opens it.
            if (is_external_link(target) && events_.open_link) events_.open_link(target);
        }).get(),
        &token);
    view_->add_ProcessFailed(
        ProcessFailed::make([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            int kind = -1;
            if (FAILED(args->get_ProcessFailedKind(&kind))) return;
            if (kind == kBrowserProcessExited) {
                // Dropped before the failure is reported: an owner that answers by making a new
                // window then gets a fresh environment instead of the dead one.
                runtime_.drop_environment();
                return fail("the web view's browser process ended");
            }
            if (kind == kRenderProcessExited) return fail("the page's process ended");
            if (kind == kRenderProcessUnresponsive) return fail("the page stopped responding");
            // Other helper processes are restarted by the web view itself.
        }).get(),
        &token);
}

// Answers one request of the page from memory. Returning without put_Response leaves the request
// to the web view's ordinary handling, which is what happens for addresses outside the origin and
// when the request or the response objects cannot be had.
void Win32WebViewWindow::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    LPWSTR uri_text = nullptr;
    LPWSTR method_text = nullptr;
    if (FAILED(request->get_Uri(&uri_text))) return;
    const std::string uri = take_string(uri_text);
    if (!starts_with_ascii_nocase(uri, options_.origin)) return;
    // Stands if the method cannot be read, so the request is then treated as a plain fetch.
    std::string method = "GET";
    if (SUCCEEDED(request->get_Method(&method_text))) method = take_string(method_text);

    WebResource resource;
    // The content is only for reading, so anything but GET, HEAD included, is answered with 405
    // and never reaches the resource callback.
    if (method != "GET") {
        resource.status = 405;
        resource.content_type = "text/plain";
    } else if (events_.resource) {
        resource = events_.resource(path_on_origin(uri, options_.origin));
    } else {
        resource.status = 404;
        resource.content_type = "text/plain";
    }
    // The stream takes a copy of the bytes, so `resource` may go when this function returns
    // although the web view reads the body later. An empty body, as with 404 and 405 made here,
    // still gives a stream.
    ComRef<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(resource.body.data()),
                                             static_cast<UINT>(resource.body.size())));
    if (!stream) return;
    // The headers go over as one text, separated by CR LF with none at the end. With no-store the
    // page's files are asked for afresh at each load, so a new build never meets old copies.
    std::string header_text = "Content-Type: " + resource.content_type +
                              "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store";
    if (!resource.content_security_policy.empty()) {
        header_text += "\r\nContent-Security-Policy: " + resource.content_security_policy;
    }
    const std::wstring headers = widen(header_text);
    ComRef<ICoreWebView2WebResourceResponse> response;
    if (FAILED(environment_->CreateWebResourceResponse(
            stream.get(), resource.status, widen(reason_phrase(resource.status)).c_str(),
            headers.c_str(), response.put())) ||
        !response) {
        return;
    }
    args->put_Response(response.get());
}

// Asks Windows at the time of the call, except for the decorations, which come from the window's
// own flag. Sizes and position are in physical pixels, unlike the logical sizes in the options;
// scale_factor relates the two.
WebViewWindowState Win32WebViewWindow::state() const {
    WebViewWindowState state;
    state.maximized = IsZoomed(hwnd_) != FALSE;
    state.minimized = IsIconic(hwnd_) != FALSE;
    state.visible = IsWindowVisible(hwnd_) != FALSE;
    state.focused = GetForegroundWindow() == hwnd_;
    state.decorated = decorated_;
    state.resizable = (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_THICKFRAME) != 0;
    state.always_on_top = (GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    const int length = GetWindowTextLengthW(hwnd_);
    // One unit more than the length, because GetWindowTextW also writes a closing NUL. The text is
    // then cut to the count really copied, which can be smaller than the length announced.
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, title.data(), length + 1)));
    state.title = narrow(title);
    RECT client{};
    GetClientRect(hwnd_, &client);
    state.size = {client.right - client.left, client.bottom - client.top};
    RECT outer{};
    GetWindowRect(hwnd_, &outer);
    state.x = outer.left;
    state.y = outer.top;
    const UINT dpi = GetDpiForWindow(hwnd_);
    // 144 dpi gives 1.5. A dpi of 0 means that Windows could not tell, and counts as no scaling.
    state.scale_factor = dpi == 0 ? 1.0 : static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
    if (view_) {
        LPWSTR source = nullptr;
        if (SUCCEEDED(view_->get_Source(&source))) state.url = take_string(source);
    }
    return state;
}

LRESULT CALLBACK Win32WebViewWindow::procedure(HWND hwnd, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
    // The first chance to tie the handle to its object. CreateWindowExW sends further messages
    // before it returns, and their handling needs hwnd_, so it is set here and not left to the
    // assignment in create().
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* window = static_cast<Win32WebViewWindow*>(create->lpCreateParams);
        window->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<Win32WebViewWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Null before WM_NCCREATE, as Windows may ask for the size limits earlier than that, and again
    // once the destructor has cut the tie.
    if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    return window->handle_message(message, wparam, lparam);
}

LRESULT Win32WebViewWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            // Only a request: whoever owns the window decides whether it hides or goes.
            report({"close-requested"});
            return 0;
        case WM_ACTIVATE:
            report({LOWORD(wparam) == WA_INACTIVE ? "blurred" : "focused"});
            // Returning here keeps the default handling from setting the keyboard focus on the
            // native window, which would take it away from the page again. Before there is a
            // controller, the default is right.
            if (LOWORD(wparam) != WA_INACTIVE && controller_) {
                controller_->MoveFocus(0);
                return 0;
            }
            break;
        case WM_MOVE: {
            // The web view places its own popups, such as drop-down lists, by the window's
            // position and does not notice a move by itself.
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            RECT outer{};
            // The message carries the corner of the client area; the event reports the outer
            // corner, as state() does.
            GetWindowRect(hwnd_, &outer);
            report({.name = "moved", .x = outer.left, .y = outer.top});
            return 0;
        }
        case WM_SIZE: {
            const int width = LOWORD(lparam);
            const int height = HIWORD(lparam);
            // Returns before the view is fitted, so it is not squeezed to nothing, and leaves
            // maximized_ alone. A maximized window that is minimized and brought back thus reports
            // "minimized", "unminimized" and "resized", with no second "maximized".
            if (wparam == SIZE_MINIMIZED) {
                if (!minimized_) report({"minimized"});
                minimized_ = true;
                if (controller_) controller_->put_IsVisible(FALSE);
                return 0;
            }
            if (minimized_) {
                minimized_ = false;
                if (controller_) controller_->put_IsVisible(TRUE);
                report({"unminimized"});
            }
            const bool now_maximized = wparam == SIZE_MAXIMIZED;
            // Compared after the return from minimized has been reported: a window that was
            // maximized and comes back at its normal size reports "unminimized", then
            // "unmaximized", then "resized".
            if (now_maximized != maximized_) {
                maximized_ = now_maximized;
                report({now_maximized ? "maximized" : "unmaximized"});
            }
            fit_controller();
            report({.name = "resized", .width = width, .height = height});
            return 0;
        }
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            HMONITOR monitor = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST);
            MONITORINFO info{};
            info.cbSize = sizeof(info);
            // Without the monitor's measures the system's own limits are kept.
            if (!GetMonitorInfoW(monitor, &info)) break;
            const RECT& work = info.rcWork;
            const int work_width = work.right - work.left;
            const int work_height = work.bottom - work.top;
            // A frameless window maximises to the work area, not over the taskbar.
            limits->ptMaxPosition = {work.left - info.rcMonitor.left,
                                     work.top - info.rcMonitor.top};
            limits->ptMaxSize = {work_width, work_height};
            const UINT dpi =
                GetDpiForWindow(hwnd_) == 0 ? USER_DEFAULT_SCREEN_DPI : GetDpiForWindow(hwnd_);
            // Read from the window as it is now, since set_decorations() can have changed the
            // frame after create().
            const LONG style = static_cast<LONG>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
            const LONG ex_style = static_cast<LONG>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
            // From a content size in logical units to an outer size in pixels, the same sum as in
            // create(), so that the limits and the opening size agree.
            const auto outer = [&](const WebViewSize& size) {
                RECT rect{0, 0, scaled(size.width, dpi), scaled(size.height, dpi)};
                AdjustWindowRectEx(&rect, static_cast<DWORD>(style), FALSE,
                                   static_cast<DWORD>(ex_style));
                return POINT{rect.right - rect.left, rect.bottom - rect.top};
            };
            // With a minimum of 800 by 600 at 144 dpi, the outer height is at least 900; on a work
            // area of 1366 by 728 it is cut to 728.
            if (options_.min_size) {
                // Never larger than the screen it is on, or the window could not be used there.
                const POINT wanted = outer(*options_.min_size);
                limits->ptMinTrackSize = {std::min<LONG>(wanted.x, work_width),
                                          std::min<LONG>(wanted.y, work_height)};
            }
            if (options_.max_size) limits->ptMaxTrackSize = outer(*options_.max_size);
            return 0;
        }
        case WM_DPICHANGED: {
            // Windows suggests a rectangle that keeps the window's apparent size on the new
            // monitor. Setting it brings a WM_SIZE in its turn, which fits the web view, so
            // nothing more is done here.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY:
            // Reached when something other than the destructor destroys the window, as the
            // destructor cuts the tie to the object first.
            report({"destroyed"});
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace

Result<std::unique_ptr<WebViewRuntime>> load_system_web_view(const std::string& app_folder) {
    // The web view needs a single-threaded apartment on the thread that runs it.
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A thread already in such an apartment answers S_FALSE, which is a success. One that was set
    // up as multithreaded answers RPC_E_CHANGED_MODE and ends here.
    if (FAILED(apartment)) {
        return Error{
            "Tidewick's window cannot be drawn: the system refused to prepare this thread "
            "for the web view (" +
            hresult_text(apartment) + ")."};
    }
    // With administrator rights, only places that only administrators can change are trusted.
    auto library = win32::load_web_view_library(process_is_elevated() ? RuntimePlaces::MachineOnly
                                                                      : RuntimePlaces::All);
    if (!library) return Error{library.error()};

    const std::optional<std::string> local = local_app_data();
    if (!local) {
        return Error{
            "Tidewick's window cannot be drawn: the folder for its web view data "
            "(%LOCALAPPDATA%) cannot be found."};
    }
    std::wstring folder = widen(*local + "\\" + app_folder + "\\WebView");
    // Makes the missing folders above it too, and returns its error code directly instead of
    // through GetLastError. A folder left by an earlier run is the usual case and counts as
    // success.
    const int created = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS &&
        created != ERROR_FILE_EXISTS) {
        return Error{"Tidewick's window cannot be drawn: its web view data folder " +
                     narrow(folder) + " cannot be made (" +
                     format_os_error(static_cast<std::uint32_t>(created)) + ")."};
    }
    // Nothing of the web view has been started yet: the environment is made when the first window
    // is.
    return std::unique_ptr<WebViewRuntime>(
        new Win32WebViewRuntime(std::move(library).value(), std::move(folder)));
}

}  // namespace tw::platform
