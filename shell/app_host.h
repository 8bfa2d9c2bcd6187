// The application host: the windows of the built-in configuration, shown by a view, page calls
// routed to the program's commands or the shell's own operations, events to every page, the main
// thread's queue and the tray. It is what the tray library drives.
//
// Windows live here, not in the view: each keeps the state the host wants it to have (shown,
// decorated, on top, translucent) and the state the view reported (focused, minimised). When
// the view connects, and again after a view that died is replaced, each window is created from
// that state, so a restarted view picks up where the old one was.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/commands.h"
#include "core/event_sink.h"
#include "platform/main_thread.h"
#include "platform/tray.h"
#include "shell/app_config.h"
#include "shell/diagnostic_log.h"
#include "shell/view.h"
#include "sillwork/host.h"
#include "sillwork/window.h"

namespace tw::shell {

struct AppHostHooks {
    // The page in a window started or finished loading. Main thread.
    std::function<void(const std::string& window, LoadPhase phase)> page_load;
    // Every event of every window. A close request goes ahead only on Allow. Main thread.
    std::function<sillwork::CloseVerdict(const std::string& window,
                                         const sillwork::WindowEvent& event)>
        window_event;
    // A link the page asked to open ("http:", "https:", "mailto:", "tel:" only reach here).
    std::function<void(const std::string& url)> open_link;
};

class AppHost final : public sillwork::Host {
  public:
    // Everything passed in must outlive the host.
    AppHost(const AppConfig& config, platform::MainThread& main, platform::TrayFacility& tray,
            const ViewFactory& make_view, DiagnosticLog& log);
    ~AppHost() override;
    AppHost(const AppHost&) = delete;
    AppHost& operator=(const AppHost&) = delete;

    // Set before build().
    void set_commands(CommandTable& commands) { commands_ = &commands; }
    void set_hooks(AppHostHooks hooks) { hooks_ = std::move(hooks); }

    // Events for every page; the program's commands report through this.
    EventSink& page_events();

    // Makes the windows of the configuration whose creation flag is set and starts the view
    // that shows them. Fails when the view cannot be started at all.
    Result<bool> build();
    // Ends the view. The host can be destroyed afterwards.
    void shutdown();

    // sillwork::Host
    std::shared_ptr<sillwork::Window> window(std::string_view label) override;
    std::vector<std::shared_ptr<sillwork::Window>> windows() override;
    std::shared_ptr<sillwork::Window> recreate_window(std::string_view label) override;
    void broadcast(std::string_view event, const nlohmann::ordered_json& payload) override;
    bool post_to_main(std::function<void()> work) override;
    std::string version() const override;
    std::string product_name() const override;
    std::string identifier() const override;
    std::optional<platform::IconImage> default_icon() const override;
    platform::TrayFacility& tray() override { return tray_; }
    // A view is connected (it makes the main window again when it was destroyed).
    bool page_can_ask() override;
    void exit(int status) override;

    class ViewWindow;

  private:
    class PageEvents;

    void on_connected();
    void on_invoke(const PageCall& call);
    void on_window_event(const WindowEvent& event);
    void on_disconnect(const std::string& reason);
    void window_call(const PageCall& call, std::string_view operation);
    void answer(const PageCall& call, const Answer& answer);
    // Starts a new view when the last one died; windows appear once it connects.
    void revive_view();

    const AppConfig& config_;
    platform::MainThread& main_;
    platform::TrayFacility& tray_;
    DiagnosticLog& log_;
    CommandTable* commands_ = nullptr;
    AppHostHooks hooks_;
    std::unique_ptr<PageEvents> page_events_;

    std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<ViewWindow>, std::less<>> windows_;

    std::atomic<bool> view_dead_{false};
    std::atomic<bool> shutting_down_{false};
    std::unique_ptr<View> view_;
};

}  // namespace tw::shell
