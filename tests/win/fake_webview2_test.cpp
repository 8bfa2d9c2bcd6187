// The test runtime (tests/win/fake_webview2, EmbeddedBrowserWebView.dll) against a host of a few
// lines, so that a fault in the stand-in shows here and not as a puzzle in the end-to-end test:
// it is loaded from its folder, makes its environment and controller later from the message
// loop (never inside the call), plays its script and records it. Needs a display (Xvfb).
#include <windows.h>

#include <shlwapi.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/webview2_abi.h"
#include "platform/win32/wide.h"
#include "temp_folder.h"
#include "win_files.h"

namespace tw {
namespace {

using namespace tw::webview2;
using platform::win32::narrow;
using platform::win32::widen;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// One handler interface (a single Invoke) over a function; reference counted like any other.
template <typename Interface, typename... Arguments>
class Callback final : public Interface {
  public:
    explicit Callback(std::function<HRESULT(Arguments...)> body) : body_(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Only IUnknown is answered. Any other interface id, the handler's own included, gets
        // E_NOINTERFACE and a nulled `out`, so a caller must keep using the typed pointer it was
        // given.
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is a plain integer, not an atomic one, so AddRef and Release have to be called on
    // one thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is copied first because `references_` no longer exists once `delete this`
        // has run.
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
        return body_(arguments...);
    }

  private:
    // Private, so a handler can only live on the heap and end through Release. The delete there
    // goes through this final class itself, which is why the interfaces need no virtual
    // destructor.
    ~Callback() = default;
    std::function<HRESULT(Arguments...)> body_;
    // Starts at 1: the reference of whoever called `callback`, who must release it or pass the
    // handler through `hand_over`.
    ULONG references_ = 1;
};
#pragma GCC diagnostic pop

// Callers name the interface and the argument types of its Invoke; the type of the lambda is
// deduced. The handler comes back with one reference that belongs to the caller.
template <typename Interface, typename... Arguments, typename Body>
Interface* callback(Body&& body) {
    return new Callback<Interface, Arguments...>(std::forward<Body>(body));
}

// Hands a new handler to `add`, which keeps its own reference.
template <typename Handler>
void hand_over(Handler* handler, const std::function<void(Handler*)>& add) {
    // `add` has to take its reference before it returns. If it took none, the Release below would
    // bring the count from 1 to 0 and delete the handler at once.
    add(handler);
    handler->Release();
}

// Takes ownership of a string allocated with CoTaskMemAlloc, as the COM getters return it: copies
// it to a narrow string and frees it. Null gives an empty string, and CoTaskMemFree accepts null
// too.
std::string take(LPWSTR text) {
    std::string value = text == nullptr ? std::string() : narrow(text);
    CoTaskMemFree(text);
    return value;
}

// The host's window: WM_SIZE fits the controller to the client area, WM_CLOSE hides.
ICoreWebView2Controller* g_controller = nullptr;
// Reaches the controller through a global because a window procedure cannot see the test's locals.
// Until `on_controller` sets it, as when the window is first shown, WM_SIZE falls through to the
// default handling.
LRESULT CALLBACK host_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SIZE && g_controller != nullptr) {
        RECT client{};
        GetClientRect(window, &client);
        g_controller->put_Bounds(client);
        return 0;
    }
    if (message == WM_CLOSE) {
        // Returning here keeps WM_CLOSE from DefWindowProcW, which would destroy the window; the
        // test later expects it to exist still, but hidden.
        ShowWindow(window, SW_HIDE);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Parses the record as one JSON value per line, and may be called while the runtime is still
// writing it. Text after the last newline is dropped until its newline arrives; a finished line
// that is not JSON makes `parse` throw.
std::vector<nlohmann::json> read_record(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::string text = testing::read_file(path);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a line not yet finished
        lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// `nth` counts from 0 and drops only on lines whose event matches, since && stops before it
// otherwise. With nth = 1 the first match compares 1 and leaves 0, and the second is returned. The
// result points into `lines`, which must outlive it.
const nlohmann::json* find_event(const std::vector<nlohmann::json>& lines, const std::string& event,
                                 int nth = 0) {
    for (const auto& line : lines) {
        if (line.value("event", "") == event && nth-- == 0) return &line;
    }
    return nullptr;
}

// Everything after `create` runs from the message loop on this thread: `on_environment` asks for
// the controller, `on_controller` registers the two page handlers and navigates, and those
// handlers fill `seen`. The lambdas hold the locals by reference, so they may only be called while
// this function runs. Afterwards `seen` gives the host's view and the record the runtime's.
TEST(GuiFakeWebView, PlaysItsScriptAgainstAMinimalHost) {
    testing::TempFolder folder;
    const std::string record_path = folder.sub("record.jsonl");
    // Set before the library is loaded, so the path is in place before any of its code can run.
    ASSERT_TRUE(
        SetEnvironmentVariableW(L"TIDEWICK_FAKE_WEBVIEW_RECORD", widen(record_path).c_str()));
    const std::string dll =
        testing::module_folder() + "\\..\\fake-webview2\\EmbeddedBrowserWebView.dll";
    // The flags limit the search for the library's own dependencies to its folder and System32.
    // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs a full path, which is why the name is built from the
    // module's folder.
    HMODULE runtime =
        LoadLibraryExW(widen(dll).c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(runtime, nullptr) << dll;
    CreateEnvironmentFunction create = nullptr;
    FARPROC found = GetProcAddress(runtime, kCreateEnvironmentExport);
    ASSERT_NE(found, nullptr);
    // Copies the pointer's bytes instead of casting between unrelated function types, which
    // compilers can warn about.
    std::memcpy(&create, &found, sizeof create);

    WNDCLASSEXW klass{};
    klass.cbSize = sizeof klass;
    klass.lpfnWndProc = host_window;
    klass.hInstance = GetModuleHandleW(nullptr);
    klass.lpszClassName = L"FakeWebViewTestHost";
    RegisterClassExW(&klass);
    HWND window = CreateWindowExW(0, klass.lpszClassName, L"host", WS_OVERLAPPEDWINDOW, 50, 50, 640,
                                  480, nullptr, nullptr, klass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);

    // What the host sees, in order.
    std::vector<std::string> seen;
    // True only while `create` is on the stack; both completion callbacks check that it is false.
    bool inside_create = false;
    ICoreWebView2Environment* environment = nullptr;
    ICoreWebView2* view = nullptr;
    std::map<std::string, std::string> bodies = {
        {"https://tidewick.localhost/index.html", "<!doctype html><p>page</p>"},
        {"https://tidewick.localhost/main.js", "console.log(1);"},
    };

    // Answers each request from `bodies`, or with a 404 and the text "missing". It needs
    // `environment` to make the response, so it relies on `on_environment` having stored it first.
    auto on_resource = [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        ICoreWebView2WebResourceRequest* request = nullptr;
        args->get_Request(&request);
        LPWSTR uri_text = nullptr;
        request->get_Uri(&uri_text);
        request->Release();
        std::string uri = take(uri_text);
        seen.push_back("resource " + uri);
        auto body = bodies.find(uri);
        bool known = body != bodies.end();
        std::string bytes = known ? body->second : "missing";
        // SHCreateMemStream copies the bytes, so the stream stays good after the local `bytes` is
        // gone.
        IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()),
                                            static_cast<UINT>(bytes.size()));
        ICoreWebView2WebResourceResponse* response = nullptr;
        // Known addresses all get the text/html header, main.js too; the table of expected answers
        // below counts on that.
        HRESULT made = environment->CreateWebResourceResponse(
            stream, known ? 200 : 404, known ? L"OK" : L"Not Found",
            known ? L"Content-Type: text/html; charset=utf-8" : L"Content-Type: text/plain",
            &response);
        stream->Release();
        EXPECT_EQ(made, S_OK);
        EXPECT_EQ(args->put_Response(response), S_OK);
        response->Release();
        return S_OK;
    };
    auto on_message = [&](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR source = nullptr;
        LPWSTR json = nullptr;
        args->get_Source(&source);
        args->get_WebMessageAsJson(&json);
        std::string from = take(source);
        auto message = nlohmann::json::parse(take(json));
        // Noted before the sender is checked, so messages from foreign pages show in `seen` as
        // well. A message without a callback number would show as -1.
        seen.push_back("message " + from + " " + std::to_string(message.value("callback", -1)));
        if (from.rfind("https://tidewick.localhost/", 0) != 0) return S_OK;  // not our page
        // The callback number is echoed so the page can match the answer to its call; for callback
        // 1 the record must later show a posted message with callback 1.
        nlohmann::json answer = {{"type", "invoke-result"},
                                 {"callback", message["callback"]},
                                 {"ok", true},
                                 {"value", nlohmann::json::array()}};
        sender->PostWebMessageAsJson(widen(answer.dump()).c_str());
        return S_OK;
    };
    auto on_controller = [&](HRESULT result, ICoreWebView2Controller* controller) {
        EXPECT_FALSE(inside_create);
        EXPECT_EQ(result, S_OK);
        seen.push_back("controller");
        // Both pointers are used after this callback returns, by `host_window` and at the end of
        // the test, so the controller gets a reference of its own, as `view` does from its getter.
        controller->AddRef();
        g_controller = controller;
        controller->get_CoreWebView2(&view);
        ICoreWebView2Settings* settings = nullptr;
        view->get_Settings(&settings);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->Release();
        // Both registrations write to the same token, the second over the first, which does no
        // harm because neither handler is ever removed.
        EventToken token{};
        hand_over<ICoreWebView2WebResourceRequestedEventHandler>(
            callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                     ICoreWebView2WebResourceRequestedEventArgs*>(on_resource),
            [&](auto* handler) { view->add_WebResourceRequested(handler, &token); });
        hand_over<ICoreWebView2WebMessageReceivedEventHandler>(
            callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                     ICoreWebView2WebMessageReceivedEventArgs*>(on_message),
            [&](auto* handler) { view->add_WebMessageReceived(handler, &token); });
        // Handlers and filter go in before Navigate, so that the very first request, for
        // index.html, already finds the host listening.
        view->AddWebResourceRequestedFilter(L"https://tidewick.localhost/*",
                                            kWebResourceContextAll);
        view->AddScriptToExecuteOnDocumentCreated(L"window.chrome.webview.postMessage({})",
                                                  nullptr);
        RECT client{};
        GetClientRect(window, &client);
        controller->put_Bounds(client);
        view->Navigate(L"https://tidewick.localhost/index.html");
        return S_OK;
    };
    auto on_environment = [&](HRESULT result, ICoreWebView2Environment* created) {
        EXPECT_FALSE(inside_create);
        EXPECT_EQ(result, S_OK);
        seen.push_back("environment");
        // Kept beyond this callback, because `on_resource` builds its responses with it; released
        // at the end of the test.
        created->AddRef();
        environment = created;
        LPWSTR version = nullptr;
        EXPECT_EQ(created->get_BrowserVersionString(&version), S_OK);
        EXPECT_EQ(take(version), "120.0.2210.91");
        hand_over<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                     ICoreWebView2Controller*>(on_controller),
            [&](auto* handler) { created->CreateCoreWebView2Controller(window, handler); });
        return S_OK;
    };

    inside_create = true;
    // Not passed through `hand_over`, since the result of `create` is asserted; the creator's
    // reference is dropped right after the call.
    auto* done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                          ICoreWebView2Environment*>(on_environment);
    ASSERT_EQ(create(false, 0, L"C:\\data\\EBWebView", nullptr, done), S_OK);
    done->Release();
    inside_create = false;
    EXPECT_TRUE(seen.empty()) << "the environment arrived inside the call";

    // A plain message loop until the record ends, 20 s at most.
    const ULONGLONG deadline = GetTickCount64() + 20000;
    bool finished = false;
    while (!finished && GetTickCount64() < deadline) {
        // Waits on no handles, only for window messages. The 100 ms limit makes the loop look at
        // the record again even when no message comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG message;
        // Empties the queue each time, as the wait above wakes only for input that is new since
        // the queue was last looked at.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        auto lines = read_record(record_path);
        // `read_record` leaves out an unfinished tail, so the last entry is a whole line and can
        // be trusted to carry the closing "done".
        finished = !lines.empty() && lines.back().value("done", false);
    }
    ASSERT_TRUE(finished) << "no {\"done\": true} in the record within 20 s:\n"
                          << testing::read_file(record_path);

    EXPECT_EQ(seen, (std::vector<std::string>{"environment", "controller",
                                              "resource https://tidewick.localhost/index.html",
                                              "resource https://tidewick.localhost/main.js",
                                              "resource https://tidewick.localhost/nothing-here",
                                              "message https://example.invalid/ 7",
                                              "message https://tidewick.localhost/index.html 1"}));

    // Read once more into a vector that lives to the end of the test, because the pointers from
    // `find_event` point into it.
    const auto lines = read_record(record_path);
    const auto* created = find_event(lines, "create-environment");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ((*created)["userDataFolder"], "C:\\data\\EBWebView");
    EXPECT_EQ((*created)["runtimeKind"], 0);
    const auto* setting = find_event(lines, "setting");
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ((*setting)["name"], "IsStatusBarEnabled");
    EXPECT_EQ((*setting)["value"], false);
    const auto* script = find_event(lines, "document-script");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ((*script)["usesChromeWebview"], true);

    // The page's try to leave, raised for a host that registered nothing for it.
    const auto* away = find_event(lines, "navigation-starting", 1);
    ASSERT_NE(away, nullptr);
    EXPECT_EQ((*away)["uri"], "file:///C:/Windows/win.ini");
    EXPECT_EQ((*away)["cancelled"], false);
    const auto* popup = find_event(lines, "new-window-requested");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ((*popup)["handled"], false);

    // Each answer as the host gave it, the body beside the record.
    struct Expected {
        const char* uri;
        int status;
        const char* type;
        std::string body;
    };
    const Expected expected[] = {
        {"https://tidewick.localhost/index.html", 200, "text/html; charset=utf-8",
         bodies["https://tidewick.localhost/index.html"]},
        {"https://tidewick.localhost/main.js", 200, "text/html; charset=utf-8",
         bodies["https://tidewick.localhost/main.js"]},
        {"https://tidewick.localhost/nothing-here", 404, "text/plain", "missing"},
    };
    // Entry i of the table is compared with the i-th "resource" event, so the table must keep the
    // order of the requests and the bound its length.
    for (int i = 0; i < 3; ++i) {
        const auto* resource = find_event(lines, "resource", i);
        ASSERT_NE(resource, nullptr) << i;
        EXPECT_EQ((*resource)["uri"], expected[i].uri);
        EXPECT_EQ((*resource)["answered"], true) << *resource;
        EXPECT_EQ((*resource)["status"], expected[i].status);
        EXPECT_EQ((*resource)["contentType"], expected[i].type);
        EXPECT_EQ(testing::read_file(folder.sub((*resource)["bodyFile"].get<std::string>())),
                  expected[i].body);
    }

    // Only our page's message was answered; the resize reached the controller; the close hid.
    const auto* posted = find_event(lines, "post-web-message");
    ASSERT_NE(posted, nullptr);
    // The "json" field holds the posted message as a string, so it is parsed a second time.
    EXPECT_EQ(nlohmann::json::parse((*posted)["json"].get<std::string>())["callback"], 1);
    EXPECT_EQ(find_event(lines, "post-web-message", 1), nullptr);
    const auto* resized = find_event(lines, "resized");
    const auto* bounds = find_event(lines, "bounds-after-resize");
    ASSERT_NE(resized, nullptr);
    ASSERT_NE(bounds, nullptr);
    // Equal only if WM_SIZE went through `host_window` to put_Bounds with the new client area.
    EXPECT_EQ((*bounds)["rect"], (*resized)["client"]);
    RECT client{};
    GetClientRect(window, &client);
    // Left and top of a client rectangle are 0, so the last two numbers are its width and height.
    EXPECT_EQ((*resized)["client"], nlohmann::json::array({0, 0, client.right, client.bottom}));
    const auto* shown = find_event(lines, "before-resize");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ((*shown)["visible"], true);
    const auto* closed = find_event(lines, "after-close");
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ((*closed)["windowExists"], true);
    EXPECT_EQ((*closed)["visible"], false);
    EXPECT_EQ(find_event(lines, "wrong-thread"), nullptr);
    EXPECT_FALSE(lines.back().contains("incomplete")) << lines.back();

    g_controller->Release();
    // Cleared before DestroyWindow, so that a message sent during destruction cannot make
    // `host_window` use the released controller.
    g_controller = nullptr;
    view->Release();
    environment->Release();
    DestroyWindow(window);
}

}  // namespace
}  // namespace tw
