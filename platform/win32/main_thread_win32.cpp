// The main thread's queue: closures travel to a message-only window of the loop's thread.
#include <windows.h>

#include "platform/main_thread.h"

namespace tw::platform {

namespace {

constexpr UINT kRunClosure = WM_APP + 0x40;
constexpr const wchar_t* kClassName = L"TidewickMainThreadQueue";

LRESULT CALLBACK queue_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunClosure) {
        // Takes back the ownership that post gave up, so the closure is freed whether it returns
        // or throws.
        std::unique_ptr<std::function<void()>> work(
            reinterpret_cast<std::function<void()>*>(lparam));
        try {
            (*work)();
        } catch (...) {
            // A posted closure that throws must not take the loop down.
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Belongs to one thread: the window's messages go to the thread that made it, and only that thread
// can destroy it. post may be called from other threads, since it only queues.
class Win32MainThread final : public MainThread {
  public:
    Win32MainThread() {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = queue_proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = kClassName;
        RegisterClassW(&window_class);  // fails harmlessly when already registered
        window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    }
    ~Win32MainThread() override {
        if (window_ == nullptr) return;
        // Closures still queued are dropped, not run.
        MSG message;
        // Each queued message holds the sole pointer to its closure, so they are taken out and
        // freed before the window and its messages go.
        while (PeekMessageW(&message, window_, kRunClosure, kRunClosure, PM_REMOVE)) {
            delete reinterpret_cast<std::function<void()>*>(message.lParam);
        }
        DestroyWindow(window_);
    }

    bool post(std::function<void()> work) override {
        if (window_ == nullptr) return false;
        auto* heap = new std::function<void()>(std::move(work));
        // Once posted, the closure belongs to the message; when posting fails nobody else has the
        // pointer, so it is freed here.
        if (!PostMessageW(window_, kRunClosure, 0, reinterpret_cast<LPARAM>(heap))) {
            delete heap;
            return false;
        }
        return true;
    }

    int run() override {
        MSG message;
        // GetMessageW gives 0 for WM_QUIT and -1 on failure; both end the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return static_cast<int>(message.wParam);
    }

    // Must be called on the loop's thread, whose queue gets the WM_QUIT; quit(3) makes run return
    // 3.
    void quit(int status) override { PostQuitMessage(status); }

  private:
    HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<MainThread> make_main_thread() {
    auto thread = std::make_unique<Win32MainThread>();
    return thread;
}

}  // namespace tw::platform
