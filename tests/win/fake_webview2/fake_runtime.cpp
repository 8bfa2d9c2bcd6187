// EmbeddedBrowserWebView.dll for the tests: a stand-in for the system web view's runtime, built
// from our own declarations (platform/win32/webview2_abi.h), that a real tidewick.exe loads under
// Wine where the real runtime cannot run.
//
// It behaves as the platform does where the host can tell: every completion and event arrives
// later, on the thread that created the environment (the UI thread), from that thread's message
// loop; strings it hands out are CoTaskMemAlloc'ed; objects are reference counted; a call from
// another thread fails with RPC_E_WRONG_THREAD. Instead of a browser it plays one fixed script
// after the first Navigate and writes what the host does, one JSON object per line (flushed), to
// the file named by TIDEWICK_FAKE_WEBVIEW_RECORD:
//
//   NavigationStarting; the WebResourceRequested handler for the navigated address, for
//   {origin}/main.js and {origin}/nothing-here (each answer's status, Content-Type and body, the
//   body written to a file beside the record); NavigationCompleted; NavigationStarting and
//   NewWindowRequested for a local file (whether the host cancels and handles them); a page
//   message from a foreign document (callback 7), then one from the page itself (callback 1);
//   once callback 1 is answered it resizes the parent window (and waits up to 2 s for the host's
//   put_Bounds), posts WM_CLOSE to it, records whether the window is shown once it hides or 5 s
//   have passed, and ends with {"done": true}. Callback 1 unanswered after 30 s ends the record
//   early, saying so.
// COM objects are never deleted through an interface pointer (Release does it, through Com's
// virtual destructor), so the interfaces' missing virtual destructors are no fault here.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include "platform/win32/webview2_abi.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace fake {
namespace {

using namespace tw::webview2;
using Json = nlohmann::json;

// Set in DllMain when the library is loaded, before the export can be called. UiQueue registers
// its window class and creates its window with it.
HINSTANCE g_module = nullptr;

// ---- Text ----

std::string utf8(std::wstring_view text) {
    // The conversion call fails for a length of zero, so empty text is answered here.
    if (text.empty()) return {};
    // The first call only measures and the second converts. The length is passed explicitly, so no
    // terminator is counted and the string ends up exactly as long as the text.
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
    return out;
}

// Null becomes an empty string, so optional arguments can be recorded without a check at the call.
std::string utf8(LPCWSTR text) {
    return text == nullptr ? std::string() : utf8(std::wstring_view(text));
}

// The counterpart of utf8, with the same measuring call first and the same early answer for empty
// text.
std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// A copy the caller frees with CoTaskMemFree, as the platform's strings are.
HRESULT hand_out(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    // Room for the terminator is included: "about:blank" has 11 characters, so 12 are copied, 24
    // bytes with Windows' two-byte wchar_t.
    std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), bytes);
    *out = copy;
    return S_OK;
}

// ---- The record ----

class Record {
  public:
    // Without the variable, or with a path too long for the buffer, the record stays off: path_ is
    // empty, file_ is invalid, and both write methods return without doing anything. For a value
    // that does not fit, the system returns the size it needs, which the second comparison
    // catches.
    Record() {
        wchar_t path[MAX_PATH * 2] = {};
        DWORD length = GetEnvironmentVariableW(L"TIDEWICK_FAKE_WEBVIEW_RECORD", path, MAX_PATH * 2);
        if (length == 0 || length >= MAX_PATH * 2) return;
        path_ = path;
        // With append access alone, each write lands at the end of the file, and OPEN_ALWAYS keeps
        // lines that are already there. Sharing lets another process read the record while the
        // host still runs.
        file_ = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    void write(const Json& line) {
        if (file_ == INVALID_HANDLE_VALUE) return;
        // An indent of -1 keeps the object on one line, which the one-object-per-line format
        // depends on. Bytes that are not valid UTF-8 are replaced; by default dump would throw,
        // here in the middle of a call from the host.
        std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        DWORD written = 0;
        // The line goes out in one write together with its line feed and is then flushed, so lines
        // already written outlive a host that is killed.
        WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        FlushFileBuffers(file_);
    }

    // Writes `bytes` to a file beside the record; returns the file's name (no folder), or an
    // empty name when there is no record.
    std::string write_beside(const std::string& suffix, const std::string& bytes) {
        if (path_.empty()) return {};
        // With a record "C:\t\run.json" and the suffix "resource-1" the file is
        // "C:\t\run.json.resource-1", and the name returned is "run.json.resource-1".
        std::wstring path = path_ + L"." + wide(suffix);
        // Replaces a file left by an earlier run, unlike the record itself, which is appended to.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return {};
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        FlushFileBuffers(file);
        CloseHandle(file);
        std::size_t slash = path.find_last_of(L"\\/");
        return utf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
    }

  private:
    std::wstring path_;
    // Doubles as the mark for "no record": write tests it before anything else.
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

// Opened at the first use, so the environment variable must be set before the first line is
// written. C++ runs the initialisation once even if two threads arrive together, which matters
// because calls from a wrong thread are recorded too.
Record& record() {
    static Record instance;
    return instance;
}

// ---- The UI thread ----

// Work for later, run by a message-only window of ours on the UI thread: posted tasks in order,
// and tasks after a delay.
class UiQueue {
  public:
    static constexpr UINT kRun = WM_APP + 0x2a;

    // The constructing thread becomes the UI thread for the rest of the process. The window
    // belongs to that thread, so tasks run only while that thread dispatches messages.
    UiQueue() : thread_(GetCurrentThreadId()) {
        WNDCLASSEXW klass{};
        klass.cbSize = sizeof klass;
        klass.lpfnWndProc = &UiQueue::procedure;
        klass.hInstance = g_module;
        klass.lpszClassName = L"TidewickFakeWebViewQueue";
        RegisterClassExW(&klass);  // fails harmlessly when registered before
        window_ = CreateWindowExW(0, klass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  g_module, nullptr);
        // Set after the window exists, so messages sent during creation find no object, and the
        // procedure passes them to the default handling.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    bool on_ui_thread() const { return GetCurrentThreadId() == thread_; }
    // False when the window could not be created; the exported function then returns an error
    // instead of queueing work.
    bool ready() const { return window_ != nullptr; }

    // A message carries just a pointer, so the task moves to the heap and the window procedure
    // takes it over. If the message cannot be posted nobody will, and it is deleted here. Posted
    // messages arrive in order, and the script relies on that for its sequence of events.
    void post(std::function<void()> task) {
        auto* owned = new std::function<void()>(std::move(task));
        if (!PostMessageW(window_, kRun, 0, reinterpret_cast<LPARAM>(owned))) delete owned;
    }

    // Runs the task once. The map and the counter have no lock, so call it on the UI thread. Ids
    // start at 1 and count up, so a new timer does not replace one that is still pending.
    void after(UINT milliseconds, std::function<void()> task) {
        UINT_PTR id = ++last_timer_;
        timers_[id] = std::move(task);
        SetTimer(window_, id, milliseconds, nullptr);
    }

  private:
    // Static, because the system calls it with no object; the object comes from the window's user
    // data.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<UiQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && message == kRun) {
            // Takes ownership back from post before the call, so the task is freed when it is
            // done, with whatever references it captured.
            std::unique_ptr<std::function<void()>> task(
                reinterpret_cast<std::function<void()>*>(lparam));
            (*task)();
            return 0;
        }
        if (self != nullptr && message == WM_TIMER) {
            // A Windows timer repeats until it is killed. Stopping it first keeps it from firing
            // again if the task runs long or dispatches messages itself.
            KillTimer(window, wparam);
            auto found = self->timers_.find(wparam);
            if (found != self->timers_.end()) {
                // The entry leaves the map before the call, because the task may call after()
                // itself, as wait_then does at each step.
                std::function<void()> task = std::move(found->second);
                self->timers_.erase(found);
                task();
            }
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    DWORD thread_;
    HWND window_ = nullptr;
    UINT_PTR last_timer_ = 0;
    // Keyed by timer id, which is what WM_TIMER delivers in wparam.
    std::map<UINT_PTR, std::function<void()>> timers_;
};

UiQueue* g_queue = nullptr;  // made on the thread of the first environment, kept for the process

// The platform refuses calls from any thread but the UI thread; so do we, and the record says so.
bool on_ui_thread(const char* method) {
    // With no queue there is no UI thread yet, and the call counts as one from a wrong thread. The
    // exported function therefore makes the queue before its own check.
    if (g_queue != nullptr && g_queue->on_ui_thread()) return true;
    record().write({{"event", "wrong-thread"}, {"method", method}});
    return false;
}

// Returns from the method it stands in, so it fits only functions returning HRESULT and belongs
// before any change of state.
#define FAKE_UI_THREAD_ONLY(method) \
    if (!on_ui_thread(method)) return RPC_E_WRONG_THREAD

// ---- COM plumbing ----

template <typename Interface>
const GUID& iid_of();
// Gives each interface of the header's list its identifier as a specialisation, so Com can answer
// QueryInterface with one piece of code for all of them.
#define FAKE_IID_OF(name, ...)          \
    template <>                         \
    inline const GUID& iid_of<name>() { \
        return IID_##name;              \
    }
TW_WV2_INTERFACES(FAKE_IID_OF)
#undef FAKE_IID_OF

// An owning pointer: AddRef on copy, Release on drop.
template <typename T>
class Ref {
  public:
    Ref() = default;
    explicit Ref(T* adopted) : object_(adopted) {}  // takes over a reference the caller owns
    // For a pointer somebody else owns, such as a handler passed in by the host: it takes a
    // reference of its own. The constructor above takes none, so using it on a borrowed pointer
    // would release one reference too many.
    static Ref retain(T* object) {
        if (object != nullptr) object->AddRef();
        return Ref(object);
    }
    Ref(const Ref& other) : object_(other.object_) {
        if (object_ != nullptr) object_->AddRef();
    }
    // The source is left null, so its destructor releases nothing.
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    // The argument is taken by value and swapped in. The old object is released when the argument
    // dies, after the new one is in place, so assigning a Ref to itself works too.
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() {
        if (object_ != nullptr) object_->Release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // A new reference for an out parameter.
    template <typename Out>
    HRESULT hand_out(Out** out) const {
        // The caller gets a reference of its own to release. An empty Ref hands out null and still
        // succeeds.
        if (out == nullptr) return E_POINTER;
        if (object_ != nullptr) object_->AddRef();
        *out = object_;
        return S_OK;
    }

  private:
    // Null or an object on which this Ref holds exactly one reference.
    T* object_ = nullptr;
};

// Reference counting and QueryInterface for one interface (and IUnknown).
template <typename Interface>
class Com : public Interface {
  public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    virtual ~Com() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // Knows just the one interface and IUnknown. Response and Settings answer one more
        // identifier each and fall back to this method for the rest.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_of<Interface>())) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The decision uses the value the decrement returned. Reading the counter again could let
        // two threads both see zero, or touch an object already deleted.
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  private:
    // Starts at one: that reference belongs to whoever called `new`. make() puts it into a Ref,
    // and CreateWebResourceResponse passes it straight to the host.
    std::atomic<ULONG> references_{1};
};

// For each interface a base whose every slot answers E_NOTIMPL; the classes below override what
// the script needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define FAKE_NOT_IMPLEMENTED(method, parameters)           \
    HRESULT STDMETHODCALLTYPE method parameters override { \
        return E_NOTIMPL;                                  \
    }
// The header lists the methods of each interface as a macro that takes another macro. Expanding it
// with FAKE_NOT_IMPLEMENTED overrides each listed method, so a class below needs to write just the
// ones the script uses.
#define FAKE_BASE(name, ...)                \
    class name##Base : public Com<name> {   \
      public:                               \
        TW_WV2_##name(FAKE_NOT_IMPLEMENTED) \
    };
TW_WV2_INTERFACES(FAKE_BASE)
#undef FAKE_BASE
#undef FAKE_NOT_IMPLEMENTED
#pragma GCC diagnostic pop

template <typename T, typename... Arguments>
Ref<T> make(Arguments&&... arguments) {
    // The object is born with one reference and the Ref adopts it without adding another, so it
    // dies with the last Ref or the last reference held by the host.
    return Ref<T>(new T(std::forward<Arguments>(arguments)...));
}

// The order is left, top, right, bottom: edges, not a width and a height.
Json rect_json(const RECT& rect) {
    return Json::array({rect.left, rect.top, rect.right, rect.bottom});
}

// ---- Requests and responses ----

class Request final : public ICoreWebView2WebResourceRequestBase {
  public:
    explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return fake::hand_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        return fake::hand_out(L"GET", method);
    }

  private:
    std::wstring uri_;
};

// Only the environment makes responses; put_Response finds ours again through this identifier,
// known to nobody else.
constexpr GUID kResponseImplementation = {
    0x3f0c6a51, 0x2d7e, 0x4b19, {0x9a, 0x4e, 0x71, 0x0d, 0x5c, 0x88, 0x2b, 0xe6}};

class Response final : public ICoreWebView2WebResourceResponseBase {
  public:
    // Retains the stream, so the host may release its own reference as soon as the response is
    // made. A null stream is allowed and gives an empty body.
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : content_(Ref<IStream>::retain(content)),
          status_(status),
          reason_(std::move(reason)),
          headers_(std::move(headers)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Hands back the Response itself and not an interface pointer, so the caller has to
        // receive it in a Response pointer. It comes with a reference, like any other result of
        // QueryInterface.
        if (out != nullptr && IsEqualIID(iid, kResponseImplementation)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return ICoreWebView2WebResourceResponseBase::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        return content_.hand_out(content);
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        if (status == nullptr) return E_POINTER;
        *status = status_;
        return S_OK;
    }

    int status() const { return status_; }
    const std::wstring& headers() const { return headers_; }

    // The whole body, read as the platform would: from the stream's position to its end.
    std::string body() const {
        // Reading moves the stream's position, so a second call would get what is left, normally
        // nothing. request_resource calls it once and keeps the text.
        std::string bytes;
        if (!content_) return bytes;
        char buffer[65536];
        for (;;) {
            ULONG got = 0;
            HRESULT hr = content_->Read(buffer, sizeof buffer, &got);
            bytes.append(buffer, got);
            // Ends at a failure, at the end of the stream, or once more than 64 MiB (67108864
            // bytes) have been read. What arrived before a failure is kept. A short read alone
            // does not end the loop; a read of nothing does.
            if (FAILED(hr) || got == 0 || bytes.size() > (64u << 20)) break;
        }
        return bytes;
    }

  private:
    Ref<IStream> content_;
    int status_;
    std::wstring reason_;
    std::wstring headers_;
};

// "Name: value" lines; the value of the first line named `wanted` (any case).
std::string header_value(const std::wstring& headers, std::string_view wanted) {
    // For "content-type: text/html" and the wanted name "Content-Type" the colon stands at 12, the
    // length of the name. The names match without regard to case, and the rest " text/html" loses
    // its spaces to give "text/html". No such line gives an empty string.
    std::string text = utf8(headers);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Lines may end in CRLF or a bare line feed; either way the value carries no carriage
        // return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t colon = line.find(':');
        // Comparing the lengths first rules out a name that merely begins with the wanted one.
        if (colon != std::string::npos && colon == wanted.size() &&
            CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, line.data(), static_cast<int>(colon),
                           wanted.data(), static_cast<int>(wanted.size())) == CSTR_EQUAL) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            while (!value.empty() && value.back() == ' ') value.pop_back();
            return value;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// ---- Event arguments ----

class ResourceRequestedArgs final : public ICoreWebView2WebResourceRequestedEventArgsBase {
  public:
    explicit ResourceRequestedArgs(const std::wstring& uri) : request_(make<Request>(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        return request_.hand_out(request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        // Cleared first, so a host asking before any response was put gets null along with
        // success.
        if (response == nullptr) return E_POINTER;
        *response = nullptr;
        if (response_)
            return response_->QueryInterface(IID_ICoreWebView2WebResourceResponse,
                                             reinterpret_cast<void**>(response));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2WebResourceRequestedEventArgs::put_Response");
        // Null takes an earlier response away again, and the request then counts as unanswered.
        if (response == nullptr) {
            response_ = Ref<Response>();
            return S_OK;
        }
        // The private identifier tells whether the object is one of ours. Just then can its body
        // and status be read later without going through the interface.
        Response* ours = nullptr;
        if (FAILED(response->QueryInterface(kResponseImplementation,
                                            reinterpret_cast<void**>(&ours)))) {
            return E_INVALIDARG;  // not made by CreateWebResourceResponse
        }
        // QueryInterface has already added a reference, so it is adopted here and not retained a
        // second time.
        response_ = Ref<Response>(ours);
        return S_OK;
    }
    const Ref<Response>& response() const { return response_; }

  private:
    Ref<Request> request_;
    Ref<Response> response_;
};

class NavigationStartingArgs final : public ICoreWebView2NavigationStartingEventArgsBase {
  public:
    explicit NavigationStartingArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return fake::hand_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        if (cancel == nullptr) return E_POINTER;
        *cancel = cancel_;
        return S_OK;
    }
    // Just stores the wish. raise_navigation_starting reads it after all handlers have run, so
    // with several handlers the last one to set it decides.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    bool cancelled() const { return cancel_ != FALSE; }

  private:
    std::wstring uri_;
    BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs final : public ICoreWebView2NavigationCompletedEventArgsBase {
  public:
    // Reports success whatever the resource requests were answered with; those answers are judged
    // from the record.
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        if (success == nullptr) return E_POINTER;
        *success = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) override {
        if (status == nullptr) return E_POINTER;
        *status = 0;
        return S_OK;
    }
};

class NewWindowArgs final : public ICoreWebView2NewWindowRequestedEventArgsBase {
  public:
    explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return fake::hand_out(uri_, uri); }
    // Stored for the record alone: no window is opened whether the host handles the request or
    // not.
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    bool handled() const { return handled_ != FALSE; }

  private:
    std::wstring uri_;
    BOOL handled_ = FALSE;
};

class MessageArgs final : public ICoreWebView2WebMessageReceivedEventArgsBase {
  public:
    // The source is the address of the document the message claims to come from. The script sends
    // one message with a foreign source and one with the page's own, so the host has to look at
    // it.
    MessageArgs(std::wstring source, std::wstring json_text)
        : source_(std::move(source)), json_(std::move(json_text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        return fake::hand_out(source_, source);
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json_text) override {
        return fake::hand_out(json_, json_text);
    }

  private:
    std::wstring source_;
    std::wstring json_;
};

// ---- Settings ----

// One object for both versions of the settings, as the platform's: the third version's slots
// begin with the first version's.
class Settings final : public ICoreWebView2Settings3Base {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // The host may ask for either version and gets the same pointer and the same reference
        // count.
        if (out != nullptr && IsEqualIID(iid, IID_ICoreWebView2Settings)) {
            *out = static_cast<ICoreWebView2Settings3*>(this);
            AddRef();
            return S_OK;
        }
        return ICoreWebView2Settings3Base::QueryInterface(iid, out);
    }
    // Reinterprets the pointer, so it depends on the header keeping the first version's slots at
    // the start of the third's. It adds no reference; get_Settings does that before calling it.
    ICoreWebView2Settings* first_version() {
        return reinterpret_cast<ICoreWebView2Settings*>(static_cast<ICoreWebView2Settings3*>(this));
    }
// Records the name and a plain true or false, and nothing else: the script behaves the same
// whatever the settings are.
#define FAKE_RECORDED_SETTING(name)                                                         \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {                             \
        FAKE_UI_THREAD_ONLY("ICoreWebView2Settings::put_" #name);                           \
        record().write({{"event", "setting"}, {"name", #name}, {"value", value != FALSE}}); \
        return S_OK;                                                                        \
    }
    // A setter missing from these lines falls through to the base class, answers E_NOTIMPL and
    // leaves no line in the record.
    FAKE_RECORDED_SETTING(IsWebMessageEnabled)
    FAKE_RECORDED_SETTING(IsStatusBarEnabled)
    FAKE_RECORDED_SETTING(AreDevToolsEnabled)
    FAKE_RECORDED_SETTING(AreDefaultContextMenusEnabled)
    FAKE_RECORDED_SETTING(AreHostObjectsAllowed)
    FAKE_RECORDED_SETTING(IsZoomControlEnabled)
    FAKE_RECORDED_SETTING(AreBrowserAcceleratorKeysEnabled)
#undef FAKE_RECORDED_SETTING
};

// ---- The session: what the script needs across the objects ----

struct Session {
    // The window that the script resizes and closes. put_ParentWindow may replace it while the
    // script runs.
    HWND parent = nullptr;
    bool bounds_wanted = false;  // the next put_Bounds is the one after our resize
    // Set at the first answer to callback 1. It stops a second answer from starting the resize
    // again, and it tells the 30 s timer that there is nothing to report.
    bool callback_answered = false;
    bool finished = false;
    // Number of requests made so far, which gives each one its index and the name of its body
    // file.
    int resources = 0;

    // The first call wins, so the record gets one closing line. A reason is written as
    // "incomplete"; a script played to its end has none.
    void finish(Json reason = nullptr) {
        if (finished) return;
        finished = true;
        Json done = {{"done", true}};
        if (!reason.is_null()) done["incomplete"] = std::move(reason);
        record().write(done);
    }
};

template <typename Handler>
struct Registered {
    // The number handed back to the host at registration.
    std::int64_t token;
    Ref<Handler> handler;
};

template <typename Handler>
HRESULT add_handler(std::vector<Registered<Handler>>& list, std::int64_t& last_token,
                    Handler* handler, EventToken* token, const char* method) {
    // The check sits here with the caller's method name, so the add_ methods that pass through
    // need none of their own.
    FAKE_UI_THREAD_ONLY(method);
    if (handler == nullptr || token == nullptr) return E_POINTER;
    // One counter serves all the events of a view, so a token is unique across them and not just
    // within one list. The first is 1.
    token->value = ++last_token;
    // The handler is retained for as long as the view lives, so the host may release its own
    // reference after registering.
    list.push_back({token->value, Ref<Handler>::retain(handler)});
    return S_OK;
}

// ---- The web view ----

// Where the page tries to go instead of staying on its origin: not a link for the user's browser.
constexpr wchar_t kForeignPlace[] = L"file:///C:/Windows/win.ini";

class WebView final : public ICoreWebView2Base {
  public:
    explicit WebView(std::shared_ptr<Session> session)
        : session_(std::move(session)), settings_(make<Settings>()) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2::get_Settings");
        if (settings == nullptr) return E_POINTER;
        // The same settings object is handed out at each call, with a reference for the caller.
        settings_->AddRef();
        *settings = settings_->first_version();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2::get_Source");
        return fake::hand_out(source_.empty() ? std::wstring(L"about:blank") : source_, uri);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2::Navigate");
        if (uri == nullptr) return E_INVALIDARG;
        record().write({{"event", "navigate"}, {"uri", utf8(uri)}});
        // Has to be read before source_ is overwritten. Later navigations are recorded and change
        // the source, but raise no events, so the script runs once.
        bool first = source_.empty();
        source_ = uri;
        if (first) {
            // The task runs later, when the host may have let go of the view, so it holds a
            // reference. Posting also means that the event comes after Navigate has returned,
            // which leaves the host time to register more handlers.
            Ref<WebView> self = Ref<WebView>::retain(this);
            g_queue->post([self] { self->navigation_starting(); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) override {
        return add_handler(navigation_starting_, last_token_, handler, token,
                           "ICoreWebView2::add_NavigationStarting");
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, EventToken* token) override {
        return add_handler(navigation_completed_, last_token_, handler, token,
                           "ICoreWebView2::add_NavigationCompleted");
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventToken* token) override {
        // Registration is accepted and the handler kept, but the script never raises this event.
        return add_handler(process_failed_, last_token_, handler, token,
                           "ICoreWebView2::add_ProcessFailed");
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2::AddScriptToExecuteOnDocumentCreated");
        if (script == nullptr) return E_INVALIDARG;
        // The script is not run. The record keeps its length in UTF-8 bytes and whether it
        // mentions chrome.webview.
        std::string text = utf8(script);
        record().write({{"event", "document-script"},
                        {"length", text.size()},
                        {"usesChromeWebview", text.find("chrome.webview") != std::string::npos}});
        if (done != nullptr) {
            Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler =
                Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(done);
            // Ids are "1", "2" and so on. The text is captured by value because the pointer passed
            // to Invoke must stay good until the call returns.
            std::wstring id = std::to_wstring(++scripts_);
            g_queue->post([handler, id] { handler->Invoke(S_OK, id.c_str()); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2::ExecuteScript");
        if (script == nullptr) return E_INVALIDARG;
        record().write({{"event", "execute-script"}, {"script", utf8(script)}});
        if (done != nullptr) {
            Ref<ICoreWebView2ExecuteScriptCompletedHandler> handler =
                Ref<ICoreWebView2ExecuteScriptCompletedHandler>::retain(done);
            // Nothing is executed; the result is the JSON text for null, whatever the script was.
            g_queue->post([handler] { handler->Invoke(S_OK, L"null"); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json_text) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2::PostWebMessageAsJson");
        if (json_text == nullptr) return E_INVALIDARG;
        std::string text = utf8(json_text);
        record().write({{"event", "post-web-message"}, {"json", text}});
        // Parsing without exceptions: malformed text gives a value that is no object, so it is
        // recorded above and otherwise ignored.
        Json message = Json::parse(text, nullptr, false);
        // Only the result for callback 1 moves the script on. An answer to callback 7, the foreign
        // document's message, shows up in the record and changes nothing else.
        if (message.is_object() && message.value("callback", Json()) == 1 &&
            message.value("type", std::string()) == "invoke-result" &&
            !session_->callback_answered) {
            // Set before posting, so another answer arriving before the task runs cannot queue a
            // second resize.
            session_->callback_answered = true;
            Ref<WebView> self = Ref<WebView>::retain(this);
            g_queue->post([self] { self->resize_parent(); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventToken* token) override {
        return add_handler(messages_, last_token_, handler, token,
                           "ICoreWebView2::add_WebMessageReceived");
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventToken* token) override {
        return add_handler(new_windows_, last_token_, handler, token,
                           "ICoreWebView2::add_NewWindowRequested");
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventToken* token) override {
        return add_handler(resources_, last_token_, handler, token,
                           "ICoreWebView2::add_WebResourceRequested");
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2::AddWebResourceRequestedFilter");
        if (uri == nullptr) return E_INVALIDARG;
        record().write({{"event", "resource-filter"}, {"uri", utf8(uri)}, {"context", context}});
        // Filters add up; a request needs just one of them to match.
        filters_.push_back({uri, context});
        return S_OK;
    }

  private:
    // "*" matches any run of characters, as in the platform's filters.
    static bool matches(const wchar_t* pattern, const wchar_t* text) {
        // Walks both texts one character at a time. At "*" it first tries an empty run, then lets
        // the star take one more character. For "a*c" and "abc" the star fails with nothing, takes
        // "b", and then "c" meets "c". A star at the end also matches when no text is left.
        if (*pattern == 0) return *text == 0;
        if (*pattern == L'*')
            return matches(pattern + 1, text) || (*text != 0 && matches(pattern, text + 1));
        return *text == *pattern && matches(pattern + 1, text + 1);
    }
    bool filtered(const std::wstring& uri) const {
        for (const auto& [pattern, context] : filters_) {
            // Filters for a narrower context than "all" do not count here, even when their address
            // matches.
            if (context == kWebResourceContextAll && matches(pattern.c_str(), uri.c_str()))
                return true;
        }
        return false;
    }
    // "https://host/page" -> "https://host"
    std::wstring origin() const {
        std::size_t scheme = source_.find(L"://");
        if (scheme == std::wstring::npos) return source_;
        std::size_t slash = source_.find(L'/', scheme + 3);
        return slash == std::wstring::npos ? source_ : source_.substr(0, slash);
    }

    // NavigationStarting for `uri`; whether a handler cancelled it.
    bool raise_navigation_starting(const std::wstring& uri) {
        auto args = make<NavigationStartingArgs>(uri);
        // Loops over a copy of the list, because a handler may register another one during the
        // call and growing the vector would break the loop. The copies also keep the handlers
        // alive.
        for (auto handlers = navigation_starting_; const auto& entry : handlers) {
            entry.handler->Invoke(this, args.get());
        }
        // Written after the handlers have run, since their verdict is part of the line. What they
        // did themselves stands before it in the record.
        record().write({{"event", "navigation-starting"},
                        {"uri", utf8(uri)},
                        {"cancelled", args->cancelled()}});
        return args->cancelled();
    }

    void raise_new_window(const std::wstring& uri) {
        auto args = make<NewWindowArgs>(uri);
        for (auto handlers = new_windows_; const auto& entry : handlers) {
            entry.handler->Invoke(this, args.get());
        }
        record().write(
            {{"event", "new-window-requested"}, {"uri", utf8(uri)}, {"handled", args->handled()}});
    }

    void navigation_starting() {
        // Without its start page there is nothing left to play, so the record is closed with the
        // reason.
        if (raise_navigation_starting(source_)) {
            session_->finish("the host cancelled the navigation to its start page");
            return;
        }
        // The page itself, a script beside it, and an address meant to lead nowhere, so that the
        // host's answer for a missing file is recorded as well.
        std::vector<std::wstring> requests = {source_, origin() + L"/main.js",
                                              origin() + L"/nothing-here"};
        Ref<WebView> self = Ref<WebView>::retain(this);
        for (const std::wstring& uri : requests) {
            // One message per request, so the host's own messages can be handled in between.
            g_queue->post([self, uri] { self->request_resource(uri); });
        }
        // Posted after the requests, and the queue keeps its order, so completion is reported once
        // all three have been made.
        g_queue->post([self] { self->navigation_completed(); });
    }

    void request_resource(const std::wstring& uri) {
        // Counted even when the request goes unanswered, so the indexes are 1, 2 and 3 in the
        // order of the requests.
        int index = ++session_->resources;
        Json line = {{"event", "resource"}, {"index", index}, {"uri", utf8(uri)}};
        // A handler alone is not enough: the host must also have added a filter that covers the
        // address. The record says which of the two was lacking; with both lacking it names the
        // handler.
        if (!filtered(uri) || resources_.empty()) {
            line["answered"] = false;
            line["why"] =
                resources_.empty() ? "no WebResourceRequested handler" : "no filter matches";
            record().write(line);
            return;
        }
        auto args = make<ResourceRequestedArgs>(uri);
        for (auto handlers = resources_; const auto& entry : handlers) {
            entry.handler->Invoke(this, args.get());
        }
        // A reference into `args`, which stays alive to the end of this method.
        const Ref<Response>& response = args->response();
        if (!response) {
            line["answered"] = false;
            line["why"] = "no response was put";
            record().write(line);
            return;
        }
        // Read once all handlers are done, so a response replaced by a later handler is not read
        // at all.
        std::string body = response->body();
        line["answered"] = true;
        line["status"] = response->status();
        line["contentType"] = header_value(response->headers(), "Content-Type");
        line["headers"] = utf8(response->headers());
        line["bytes"] = body.size();
        // The body goes to a file of its own, so bytes that are not text reach the test unchanged;
        // the line holds the file's name.
        line["bodyFile"] = record().write_beside("resource-" + std::to_string(index), body);
        record().write(line);
    }

    void navigation_completed() {
        auto args = make<NavigationCompletedArgs>();
        for (auto handlers = navigation_completed_; const auto& entry : handlers) {
            entry.handler->Invoke(this, args.get());
        }
        record().write({{"event", "navigation-completed"}, {"uri", utf8(source_)}});
        Ref<WebView> self = Ref<WebView>::retain(this);
        // The page tries to leave for a local file, in the window and in a new one.
        g_queue->post([self] { self->raise_navigation_starting(kForeignPlace); });
        g_queue->post([self] { self->raise_new_window(kForeignPlace); });
        // Sent under a foreign source and with its own callback number, so an answer to it could
        // be told apart in the record from the answer to callback 1.
        g_queue->post([self] {
            self->page_message(
                L"https://example.invalid/",
                R"({"type":"invoke","callback":7,"command":"list_programs","args":{}})");
        });
        // The page's own message. The script goes on from PostWebMessageAsJson once the host
        // answers it.
        g_queue->post([self] {
            self->page_message(
                self->source_,
                R"({"type":"invoke","callback":1,"command":"list_programs","args":{"showSystem":false}})");
        });
        // Runs out even when all went well, and then finds the flag set and does nothing. Without
        // it a host that never answers would leave the record with no closing line.
        g_queue->after(30000, [self] {
            if (!self->session_->callback_answered) {
                record().write({{"event", "timeout"}, {"waitingFor", "the answer to callback 1"}});
                self->session_->finish("callback 1 was not answered within 30 s");
            }
        });
    }

    void page_message(const std::wstring& source, const std::string& message) {
        // Recorded before the handlers run, so the message stands ahead of an answer that a
        // handler gives at once.
        record().write({{"event", "web-message"}, {"source", utf8(source)}, {"json", message}});
        auto args = make<MessageArgs>(source, wide(message));
        for (auto handlers = messages_; const auto& entry : handlers) {
            entry.handler->Invoke(this, args.get());
        }
    }

    void resize_parent() {
        // An answer arriving after the 30 s are over still queues this task, but by then the
        // record is closed and the window is to be left alone.
        if (session_->finished) return;
        HWND parent = session_->parent;
        // Whether the window was shown at all: a close that "hides" a window never shown proves
        // nothing.
        record().write({{"event", "before-resize"}, {"visible", IsWindowVisible(parent) != FALSE}});
        RECT outer{};
        GetWindowRect(parent, &outer);
        // Larger, as a user would drag it: a host may keep the window from getting smaller than
        // its page needs.
        int width = outer.right - outer.left + 64;
        int height = outer.bottom - outer.top + 40;
        // Must be set before the resize: the size messages are sent during SetWindowPos, and the
        // host may call put_Bounds before it returns.
        session_->bounds_wanted = true;
        SetWindowPos(parent, nullptr, 0, 0, width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The client area after the resize, recorded so that it can be compared with the bounds
        // the host sets.
        RECT client{};
        GetClientRect(parent, &client);
        record().write({{"event", "resized"},
                        {"window", Json::array({width, height})},
                        {"client", rect_json(client)}});
        Ref<WebView> self = Ref<WebView>::retain(this);
        // If put_Bounds came during the resize, the flag is already clear and the window is closed
        // without waiting.
        wait_then(
            2000, [self] { return !self->session_->bounds_wanted; },
            [self] { self->close_parent(); });
    }

    // Runs `then` as soon as `ready` holds, looking every 100 ms from the message loop, or when
    // `milliseconds` have passed without it.
    void wait_then(int milliseconds, std::function<bool()> ready, std::function<void()> then) {
        // Looks before it waits. With 2000 ms the checks come at 2000, 1900 and so on down to 0,
        // and at 0 `then` runs whether or not the condition holds. `then` must therefore cope with
        // both outcomes.
        if (ready() || milliseconds <= 0) {
            then();
            return;
        }
        // Between checks control returns to the message loop, so the host can act on what is being
        // waited for. The task holds a bare `this`; the reference captured in `then` is what keeps
        // the view alive, so pass a `then` that holds one.
        g_queue->after(
            100, [this, milliseconds, ready, then] { wait_then(milliseconds - 100, ready, then); });
    }

    void close_parent() {
        // Still set means that the wait ran out. A null rectangle is recorded, so the line is
        // there in either case, and clearing the flag keeps a late put_Bounds from being taken for
        // the answer.
        if (session_->bounds_wanted) {
            session_->bounds_wanted = false;
            record().write({{"event", "bounds-after-resize"}, {"rect", nullptr}});
        }
        HWND parent = session_->parent;
        // Posted and not sent, so the host handles it from its message loop, as it would a close
        // by the user.
        PostMessageW(parent, WM_CLOSE, 0, 0);
        record().write({{"event", "close-posted"}});
        Ref<WebView> self = Ref<WebView>::retain(this);
        // A destroyed window counts as not visible too, which ends the wait. The line therefore
        // also says whether the window still exists, to tell hiding from destroying.
        wait_then(
            5000, [parent] { return IsWindowVisible(parent) == FALSE; },
            [self, parent] {
                record().write({{"event", "after-close"},
                                {"windowExists", IsWindow(parent) != FALSE},
                                {"visible", IsWindowVisible(parent) != FALSE}});
                self->session_->finish();
            });
    }

    // Shared with the controller, which clears bounds_wanted and may change the parent. Either
    // object can outlive the other without losing it.
    std::shared_ptr<Session> session_;
    Ref<Settings> settings_;
    // Empty until the first Navigate, which is how that call is recognised.
    std::wstring source_;
    std::int64_t last_token_ = 0;
    int scripts_ = 0;
    std::vector<std::pair<std::wstring, int>> filters_;
    std::vector<Registered<ICoreWebView2NavigationStartingEventHandler>> navigation_starting_;
    std::vector<Registered<ICoreWebView2NavigationCompletedEventHandler>> navigation_completed_;
    std::vector<Registered<ICoreWebView2ProcessFailedEventHandler>> process_failed_;
    std::vector<Registered<ICoreWebView2WebMessageReceivedEventHandler>> messages_;
    std::vector<Registered<ICoreWebView2NewWindowRequestedEventHandler>> new_windows_;
    std::vector<Registered<ICoreWebView2WebResourceRequestedEventHandler>> resources_;
};

// ---- The controller ----

class Controller final : public ICoreWebView2ControllerBase {
  public:
    // The controller and its view get the same session, so what the host does to one is seen by
    // the script in the other.
    explicit Controller(std::shared_ptr<Session> session)
        : session_(session), view_(make<WebView>(session)) {}

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2Controller::get_IsVisible");
        if (visible == nullptr) return E_POINTER;
        *visible = visible_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2Controller::put_IsVisible");
        // Kept for get_IsVisible and recorded; there is no browser window to show or hide.
        visible_ = visible;
        record().write({{"event", "put-visible"}, {"visible", visible != FALSE}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2Controller::get_Bounds");
        if (bounds == nullptr) return E_POINTER;
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2Controller::put_Bounds");
        bounds_ = bounds;
        record().write({{"event", "put-bounds"}, {"rect", rect_json(bounds)}});
        // The first call after the script's resize is recorded a second time under its own name,
        // and clearing the flag lets the waiting script go on. Calls at other times leave just the
        // plain line.
        if (session_->bounds_wanted) {
            session_->bounds_wanted = false;
            record().write({{"event", "bounds-after-resize"}, {"rect", rect_json(bounds)}});
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2Controller::MoveFocus");
        record().write({{"event", "move-focus"}, {"reason", reason}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2Controller::get_ParentWindow");
        if (parent == nullptr) return E_POINTER;
        *parent = session_->parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2Controller::put_ParentWindow");
        record().write({{"event", "put-parent"}, {"isWindow", IsWindow(parent) != FALSE}});
        // From here on the script resizes and closes the new window. The handle is taken over even
        // if it is no window; the record says whether it was one.
        session_->parent = parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2Controller::Close");
        // Only recorded: the view, its handlers and pending tasks stay, and the script plays on.
        record().write({{"event", "controller-close"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2Controller::get_CoreWebView2");
        // Each call returns the same view with a new reference.
        return view_.hand_out(view);
    }

  private:
    std::shared_ptr<Session> session_;
    Ref<WebView> view_;
    RECT bounds_{};
    BOOL visible_ = TRUE;
};

// ---- The environment ----

class Environment final : public ICoreWebView2EnvironmentBase {
  public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2Environment::CreateCoreWebView2Controller");
        if (done == nullptr) return E_POINTER;
        bool is_window = IsWindow(parent) != FALSE;
        wchar_t klass[128] = {};
        if (is_window) GetClassNameW(parent, klass, 128);
        // The window class is recorded so a test can see which window the host passed; it stays
        // empty when the handle is no window.
        record().write({{"event", "create-controller"},
                        {"parentIsWindow", is_window},
                        {"parentClass", utf8(klass)}});
        auto handler = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(done);
        // The call itself succeeds and the failure arrives through the completion handler with no
        // controller, so the host has to check the result in both places.
        if (!is_window) {
            g_queue->post([handler] {
                handler->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
            });
            return S_OK;
        }
        g_queue->post([handler, parent] {
            auto session = std::make_shared<Session>();
            session->parent = parent;
            // The task's reference ends with the task, so the host must take its own inside Invoke
            // to keep the controller. Without one, the controller is destroyed right after the
            // handler returns.
            auto controller = make<Controller>(session);
            handler->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        FAKE_UI_THREAD_ONLY("ICoreWebView2Environment::CreateWebResourceResponse");
        // The new object's first reference goes directly to the host. A null reason or header text
        // is taken as empty.
        if (response == nullptr) return E_POINTER;
        *response = new Response(content, status, reason == nullptr ? L"" : reason,
                                 headers == nullptr ? L"" : headers);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        // A fixed version text, whatever folder the library was loaded from. No thread check here,
        // unlike the two methods above.
        return fake::hand_out(L"120.0.2210.91", version);
    }
};

}  // namespace
}  // namespace fake

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool check_running_instance, int runtime_kind, LPCWSTR user_data_folder, IUnknown* options,
        tw::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    using namespace fake;
    // The first caller's thread becomes the UI thread. It has to come before the thread check,
    // which refuses everything while there is no queue; a later call from another thread is then
    // turned away.
    if (g_queue == nullptr) {
        g_queue = new UiQueue();
        if (!g_queue->ready()) return HRESULT_FROM_WIN32(GetLastError());
    }
    FAKE_UI_THREAD_ONLY("CreateWebViewEnvironmentWithOptionsInternal");
    // Written before the handler is checked, so a call without one leaves a line as well.
    record().write({{"event", "create-environment"},
                    {"userDataFolder", utf8(user_data_folder)},
                    {"runtimeKind", runtime_kind},
                    {"checkRunningInstance", check_running_instance},
                    {"hasOptions", options != nullptr}});
    if (done == nullptr) return E_POINTER;
    auto handler =
        Ref<tw::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(done);
    // The completion comes from the message loop after this function has returned. The environment
    // lives on only if the host adds a reference during Invoke.
    g_queue->post([handler] {
        auto environment = make<Environment>();
        handler->Invoke(S_OK, environment.get());
    });
    return S_OK;
}

// The export has the very type the host looks it up as.
static_assert(std::is_same_v<decltype(&CreateWebViewEnvironmentWithOptionsInternal),
                             tw::webview2::CreateEnvironmentFunction>);

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        fake::g_module = module;
        // Nothing is done when threads come and go, so the system is told not to call for them.
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}
