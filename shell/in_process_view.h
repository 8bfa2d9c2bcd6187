// The view inside this process: each window is a window of ours filled by the system web view
// (platform/web_view.h). No socket and no secret: the page's messages arrive as the web view's
// message events, from our own origin only, and the host's answers go back as posted messages,
// in the same JSON shapes the view channel carries.
//
// Threads: the web view lives on the UI thread (the main thread's loop). Sends from any other
// thread are posted there; handlers run there.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "platform/main_thread.h"
#include "platform/web_view.h"
#include "shell/view.h"

namespace tw::shell {

// The origin the in-process view serves the page from. ".localhost" names resolve to this
// machine and the web view answers every request under it from memory, so nothing leaves it.
inline constexpr std::string_view kInProcessOrigin = "https://tidewick.localhost/";

struct InProcessViewOptions {
    std::span<const PagePermissions> permissions = builtin_permissions();
    // The page's script interface, injected at document creation.
    std::string_view document_script;
    // Dev tools, the default context menu, zoom and the status bar (off in release builds).
    bool developer_mode = false;
    // Tells the user something went wrong in a way they must know about (a message box).
    std::function<void(const std::string& text)> tell_user;
    // Makes a window translucent (0..1) through its handle. Unset: the opacity operation does
    // nothing.
    std::function<void(platform::NativeHandle window, double opacity)> set_opacity;
};

class InProcessView final : public View {
  public:
    // Made on the UI thread, which it then belongs to. `runtime` and `main` outlive it.
    InProcessView(platform::WebViewRuntime& runtime, platform::MainThread& main,
                  ViewHandlers handlers, DiagnosticLog& log, InProcessViewOptions options);
    ~InProcessView() override;
    InProcessView(const InProcessView&) = delete;
    InProcessView& operator=(const InProcessView&) = delete;

    Result<bool> start() override;
    void stop() override;
    bool connected() const override { return started_; }

    bool create_window(const WindowConfig& window) override;
    bool window_op(std::string_view window, WindowOp op,
                   const nlohmann::json& value = nullptr) override;
    bool run_script(std::string_view window, std::string_view script) override;
    bool answer_invoke(std::string_view window, std::uint64_t callback,
                       const Answer& answer) override;
    bool emit(std::string_view window, std::string_view event,
              const nlohmann::ordered_json& payload) override;
    bool query(std::string_view window, std::string_view what,
               std::function<void(Result<nlohmann::json>)> done) override;
    std::optional<platform::NativeHandle> native_handle(std::string_view window) const override;

  private:
    struct Window;
    // Runs `work` on the UI thread: now when called there, else posted. False when it cannot.
    bool on_ui(std::function<void()> work);
    Window* find(std::string_view label);
    const Window* find(std::string_view label) const;
    void on_message(const std::string& label, const std::string& json);
    void on_failed(const std::string& label, const std::string& reason);

    platform::WebViewRuntime& runtime_;
    platform::MainThread& main_;
    ViewHandlers handlers_;
    DiagnosticLog& log_;
    InProcessViewOptions options_;
    const std::thread::id ui_thread_;
    std::atomic<bool> started_{false};
    // Read and changed on the UI thread only.
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    // Each window's handle, for any thread.
    mutable std::mutex handles_mutex_;
    std::map<std::string, platform::NativeHandle, std::less<>> handles_;
    // Lets posted work find out that the view it was meant for is gone.
    std::shared_ptr<bool> alive_;
};

}  // namespace tw::shell
