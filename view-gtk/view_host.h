// The windows of tidewick-view: a GTK window with a WebKit web view each, the app-local origin
// served from the host's bytes, the shell's script interface, and the window operations,
// events and state queries of the channel protocol.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "channel.h"

namespace view {

class ViewHost {
  public:
    explicit ViewHost(Channel& channel);
    ViewHost(const ViewHost&) = delete;
    ViewHost& operator=(const ViewHost&) = delete;

    // One message from the host.
    void handle(const nlohmann::json& message);

  private:
    struct Window {
        std::string label;
        GtkWindow* window = nullptr;
        WebKitWebView* web_view = nullptr;
        bool always_on_top = false;
        bool focused = false;
        // The configured size and minimum; what the window gets is kept within the work area
        // of the monitor it is on.
        int wanted_min_width = 0;
        int wanted_min_height = 0;
        GdkMonitor* fitted_to = nullptr;
        GdkWindowState state = static_cast<GdkWindowState>(0);
        ViewHost* host = nullptr;
    };

    void create_window(const nlohmann::json& message);
    // Keeps the window's minimum size within the work area of `monitor`.
    static void fit_minimum(Window& window, GdkMonitor* monitor);
    void window_op(Window& window, const std::string& op, const nlohmann::json& value);
    nlohmann::json query(Window& window, const std::string& what);
    void finish_asset(const nlohmann::json& message);
    void evaluate(Window& window, const std::string& script);
    void event(Window& window, const char* name, nlohmann::json fields = nlohmann::json::object());
    Window* find(const nlohmann::json& message);
    Window* find_by_view(WebKitWebView* web_view);

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer window);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer window);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer window);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer window);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer window);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer window);

    Channel& channel_;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, Window*> windows_;
    std::map<std::uint64_t, WebKitURISchemeRequest*> assets_;
    std::uint64_t next_asset_ = 1;
};

}  // namespace view
