/*
 * Turns the host's messages into GTK windows that each hold a web view, and reports back what
 * happens in them. Messages come in through handle, which finds the window by its label; page
 * loads, page calls and window signals go out over the same channel. The page's files come from
 * the host as well: a request waits under an id until the asset message with that id arrives.
 * Signal handlers hold bare Window pointers, so a Window leaves the map first and is freed after
 * its GTK window has been destroyed.
 */
#include "view_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/json_read.h"

namespace view {

namespace {

using nlohmann::json;

constexpr const char* kScheme = "tidewick";
// Both the base that page names are added to and the prefix that on_decide_policy tests. The
// closing slash matters for the test: without it, a longer name that begins with app would pass.
constexpr const char* kOrigin = "tidewick://app/";

// The script interface, generated from shell-interface.js at build time.
constexpr const char* kShellInterface =
#include "shell_script.inc"
    ;

// A backward search from position 0 matches at the very start or not at all, so the rest of the
// text is not scanned.
bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Links the page may not follow itself but hands to the host's link opener.
bool is_outside_link(const std::string& uri) {
    return starts_with(uri, "http:") || starts_with(uri, "https:") || starts_with(uri, "mailto:") ||
           starts_with(uri, "tel:");
}

// The monitor a new window opens on: the one under the pointer, where window managers place new
// windows, else the primary one, else the first.
GdkMonitor* opening_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    // Without a monitor the work area stays all zeros, and sizes go through unclamped.
    if (display == nullptr) return nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            if (GdkMonitor* under = gdk_display_get_monitor_at_point(display, x, y)) return under;
        }
    }
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// The part of the monitor windows may use (without panels and docks); empty when unknown.
GdkRectangle work_area(GdkMonitor* monitor) {
    // Starts as zeros, so without a monitor the width and height are 0, which within takes as
    // unknown room.
    GdkRectangle area{};
    if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// A length no larger than the room there is (when the room is known).
int within(int wanted, int room) {
    // 1200 wanted in a room of 1024 gives 1024, 800 stays 800, and a room of 0 leaves 1200 as it
    // is.
    return room > 0 ? std::min(wanted, room) : wanted;
}

// What the browser engine would do with a key of its own rather than the page's: reload (which
// would wipe the page's state, its log among it) and history steps.
bool is_browser_key(const GdkEventKey& key) {
    const bool control = (key.state & GDK_CONTROL_MASK) != 0;
    const bool alt = (key.state & GDK_MOD1_MASK) != 0;
    switch (key.keyval) {
        case GDK_KEY_F5:
        case GDK_KEY_Reload:
        case GDK_KEY_Refresh:
        case GDK_KEY_Back:
        case GDK_KEY_Forward:
            return true;
        // With Shift or Caps Lock the key arrives as R, so both forms are listed. Without Ctrl the
        // letter is left to the page, for typing; the arrows below likewise need Alt.
        case GDK_KEY_r:
        case GDK_KEY_R:
            return control;
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
            return alt;
        default:
            return false;
    }
}

}  // namespace

ViewHost::ViewHost(Channel& channel) : channel_(channel) {
    context_ = webkit_web_context_get_default();
    // Registered before create_window makes a web view that loads from this scheme. The context
    // keeps the bare pointer to this object, so the ViewHost has to stay alive as long as requests
    // can come in.
    webkit_web_context_register_uri_scheme(context_, kScheme, &ViewHost::on_scheme_request, this,
                                           nullptr);
    // The app origin is as trusted as https: module scripts and fetches work on it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

// Null both when the message has no text label and when no window has that label; handle then goes
// on to its later branches.
ViewHost::Window* ViewHost::find(const json& message) {
    auto label = message.find("window");
    if (label == message.end() || !label->is_string()) return nullptr;
    auto found = windows_.find(label->get<std::string>());
    return found == windows_.end() ? nullptr : found->second;
}

ViewHost::Window* ViewHost::find_by_view(WebKitWebView* web_view) {
    // The map is keyed by label and WebKit hands over just the view, so the windows are searched
    // one by one.
    for (auto& [label, window] : windows_) {
        if (window->web_view == web_view) return window;
    }
    return nullptr;
}

void ViewHost::handle(const json& message) {
    // value() needs a JSON object, and Channel passes on nothing else. A message without a type
    // reads as "" and matches no branch.
    std::string type = message.value("type", "");
    if (type == "create-window") {
        create_window(message);
    } else if (type == "asset") {
        finish_asset(message);
    } else if (type == "quit") {
        gtk_main_quit();
    } else if (Window* window = find(message)) {
        if (type == "window") {
            window_op(*window, message.value("op", ""), message.value("value", json()));
        } else if (type == "eval") {
            evaluate(*window, message.value("script", ""));
        } else if (type == "invoke-result") {
            bool ok = message.value("ok", false);
            json value = ok ? message.value("value", json()) : message.value("error", json(""));
            // The value goes in as JSON text, which is also valid script source. Callback 7 with
            // ok false and the error "no" gives resolve(7,false,"no").
            evaluate(*window, "window.__SHELL_HOST__.resolve(" +
                                  std::to_string(message.value("callback", 0ULL)) + "," +
                                  (ok ? "true" : "false") + "," + value.dump() + ")");
        } else if (type == "query") {
            json answer{{"type", "query-result"}, {"id", message.value("id", 0ULL)}};
            json value = query(*window, message.value("what", ""));
            // query marks a name it does not know with a discarded value, which none of the known
            // names yields.
            answer["ok"] = !value.is_discarded();
            if (value.is_discarded()) {
                answer["error"] = "unknown window state " + message.value("what", "");
            } else {
                answer["value"] = value;
            }
            channel_.send(answer);
        }
    } else if (type == "emit" && message.contains("window") && message["window"].is_null()) {
        // A null window addresses every open window. find has returned null for it, since null is
        // not a text label.
        for (auto& [label, each] : windows_) {
            evaluate(*each, "window.__SHELL_HOST__.emit(" +
                                message.value("event", json("")).dump() + "," +
                                message.value("payload", json()).dump() + ")");
        }
    } else if (type == "query") {
        // The host still gets an answer under its id when the window is gone or was not there at
        // all.
        channel_.send({{"type", "query-result"},
                       {"id", message.value("id", 0ULL)},
                       {"ok", false},
                       {"error", "no such window"}});
    }
    // An emit for one window. It stands outside the chain because an existing window has already
    // led into the branch for found windows, which has no case for emit.
    if (type == "emit" && message.contains("window") && message["window"].is_string()) {
        if (Window* window = find(message)) {
            evaluate(*window, "window.__SHELL_HOST__.emit(" +
                                  message.value("event", json("")).dump() + "," +
                                  message.value("payload", json()).dump() + ")");
        }
    }
}

void ViewHost::create_window(const json& message) {
    std::string label = message.value("window", "");
    // A label names one window, so a second create-window with a label in use changes nothing.
    if (label.empty() || windows_.count(label) != 0) return;
    auto* window = new Window;  // lives as long as its GTK window
    window->label = label;
    window->host = this;

    window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window->window, message.value("title", "").c_str());
    // The configured size is what the page is laid out for, but a window larger than the screen
    // it opens on cannot be used there: its size and its minimum stay within that monitor's work
    // area (and the minimum within the work area of any monitor it is moved to later).
    GdkMonitor* monitor = opening_monitor();
    const GdkRectangle area = work_area(monitor);
    gtk_window_set_default_size(window->window, within(message.value("width", 800), area.width),
                                within(message.value("height", 600), area.height));
    // The wanted minimum is kept unclamped in the Window, so that fit_minimum can work it out
    // afresh for another monitor.
    if (auto min = message.find("minSize"); min != message.end() && min->is_object()) {
        window->wanted_min_width = min->value("width", 0);
        window->wanted_min_height = min->value("height", 0);
    }
    fit_minimum(*window, monitor);
    gtk_window_set_decorated(window->window, message.value("decorations", true));
    gtk_window_set_resizable(window->window, message.value("resizable", true));
    // GTK has no getter for keep-above, so query answers from this copy; window_op has to update
    // both together.
    window->always_on_top = message.value("alwaysOnTop", false);
    gtk_window_set_keep_above(window->window, window->always_on_top);
    gtk_window_set_skip_taskbar_hint(window->window, message.value("skipTaskbar", false));

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Runs in the top frame before the page's own scripts, so they find the interface in place.
    // Inner frames do not get it.
    WebKitUserScript* script =
        webkit_user_script_new(kShellInterface, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so that no message arrives without a receiver.
    // The detail after the colons has to equal the registered name.
    g_signal_connect(content, "script-message-received::shell",
                     G_CALLBACK(&ViewHost::on_script_message), window);
    webkit_user_content_manager_register_script_message_handler(content, "shell");

    // Both properties can be set at construction only, hence g_object_new.
    window->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                    "user-content-manager", content, nullptr));
    // The web view holds its own reference to the manager, so this one can go.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(window->web_view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    // Drawn by the CPU. The page is a table and a log, nothing a GPU speeds up, and the view runs
    // where the GL it would composite with is often software (a virtual machine, a headless X
    // server): there each frame took about 200 ms, against 10-40 ms drawn directly.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The container takes over the web view's floating reference, so the view goes when the window
    // is destroyed.
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->web_view));

    // These handlers get the Window as a bare pointer, so it has to outlive the widgets that can
    // still call them.
    g_signal_connect(window->window, "delete-event", G_CALLBACK(&ViewHost::on_delete), window);
    g_signal_connect(window->window, "focus-in-event", G_CALLBACK(&ViewHost::on_focus_in), window);
    g_signal_connect(window->window, "focus-out-event", G_CALLBACK(&ViewHost::on_focus_out),
                     window);
    g_signal_connect(window->window, "window-state-event", G_CALLBACK(&ViewHost::on_state), window);
    g_signal_connect(window->window, "configure-event", G_CALLBACK(&ViewHost::on_configure),
                     window);
    g_signal_connect(window->web_view, "load-changed", G_CALLBACK(&ViewHost::on_load_changed),
                     window);
    g_signal_connect(window->web_view, "decide-policy", G_CALLBACK(&ViewHost::on_decide_policy),
                     window);
    // The page is an application, not a document: no browser menu (Back, Reload, ...) on a right
    // click, and the browser's own keys for reloading and stepping through history do nothing.
    g_signal_connect(window->web_view, "context-menu", G_CALLBACK(&ViewHost::on_context_menu),
                     window);
    g_signal_connect(window->web_view, "key-press-event", G_CALLBACK(&ViewHost::on_key_press),
                     window);
    // The page's own window.close() is a close request like the frame's button.
    g_signal_connect_swapped(window->web_view, "close",
                             G_CALLBACK(+[](Window* w) { w->host->event(*w, "close-requested"); }),
                             window);

    // Entered before the load starts: the asset request for the page looks up its window by web
    // view and would otherwise go out with an empty label.
    windows_[label] = window;
    // Done even when the window stays hidden, because showing a window later does not show its
    // child.
    gtk_widget_show(GTK_WIDGET(window->web_view));
    std::string page = message.value("page", "index.html");
    webkit_web_view_load_uri(window->web_view, (kOrigin + page).c_str());
    // Asked for before the window is shown, so that it comes up maximized.
    if (message.value("maximized", false)) gtk_window_maximize(window->window);
    // A window created hidden still loads its page; a later show op brings it up.
    if (message.value("visible", true)) {
        gtk_widget_show(GTK_WIDGET(window->window));
        if (message.value("focus", true)) gtk_window_present(window->window);
    }
}

// An unknown op, or a value of the wrong type for an op that checks it, changes nothing and is not
// reported back.
void ViewHost::window_op(Window& window, const std::string& op, const json& value) {
    GtkWindow* w = window.window;
    if (op == "show") {
        gtk_widget_show(GTK_WIDGET(w));
    } else if (op == "hide") {
        gtk_widget_hide(GTK_WIDGET(w));
    } else if (op == "minimize") {
        gtk_window_iconify(w);
    } else if (op == "unminimize") {
        gtk_window_deiconify(w);
    } else if (op == "maximize") {
        gtk_window_maximize(w);
    } else if (op == "unmaximize") {
        gtk_window_unmaximize(w);
    } else if (op == "focus") {
        gtk_window_present(w);
    } else if (op == "close") {
        // Goes by way of the host, like the frame's button: the window stays until a destroy op
        // comes.
        event(window, "close-requested");
    } else if (op == "destroy") {
        // The order matters. The window leaves the map first, so no message finds it any more;
        // then the event goes out, which still needs the label; then the widgets go, whose signals
        // may yet run handlers on this Window; the Window itself is freed last. handle does not
        // touch it after this call.
        windows_.erase(window.label);
        event(window, "destroyed");
        gtk_widget_destroy(GTK_WIDGET(w));
        delete &window;
    } else if (op == "set-always-on-top" && value.is_boolean()) {
        window.always_on_top = value.get<bool>();
        gtk_window_set_keep_above(w, window.always_on_top);
    } else if (op == "set-opacity" && value.is_number()) {
        gtk_widget_set_opacity(GTK_WIDGET(w), value.get<double>());
    } else if (op == "set-decorations" && value.is_boolean()) {
        gtk_window_set_decorated(w, value.get<bool>());
    } else if (op == "set-title" && value.is_string()) {
        gtk_window_set_title(w, value.get<std::string>().c_str());
    }
}

void ViewHost::fit_minimum(Window& window, GdkMonitor* monitor) {
    // Noted even when there is no minimum to set, so that on_configure does not come back for the
    // same monitor.
    window.fitted_to = monitor;
    if (window.wanted_min_width <= 0 && window.wanted_min_height <= 0) return;
    const GdkRectangle area = work_area(monitor);
    GdkGeometry geometry{};
    // A wanted width of 1000 becomes 800 where the work area is 800 wide, and 1000 again on a
    // monitor with 1920, since the wanted value itself is left alone.
    geometry.min_width = within(window.wanted_min_width, area.width);
    geometry.min_height = within(window.wanted_min_height, area.height);
    gtk_window_set_geometry_hints(window.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

json ViewHost::query(Window& window, const std::string& what) {
    GtkWindow* w = window.window;
    // GTK's gboolean is an int; the comparison makes it a bool, so the JSON answer is true or
    // false rather than 1 or 0.
    if (what == "maximized") return gtk_window_is_maximized(w) != 0;
    // This and fullscreen are read from the state that on_state stored, so they are as recent as
    // the last window-state-event.
    if (what == "minimized") return (window.state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (what == "fullscreen") return (window.state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (what == "visible") return gtk_widget_get_visible(GTK_WIDGET(w)) != 0;
    if (what == "focused") return window.focused;
    if (what == "decorated") return gtk_window_get_decorated(w) != 0;
    if (what == "resizable") return gtk_window_get_resizable(w) != 0;
    if (what == "always-on-top") return window.always_on_top;
    if (what == "title") return gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    if (what == "scale-factor") return gtk_widget_get_scale_factor(GTK_WIDGET(w));
    if (what == "size") {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return {{"width", width}, {"height", height}};
    }
    if (what == "position") {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        return {{"x", x}, {"y", y}};
    }
    if (what == "url") {
        const char* uri = webkit_web_view_get_uri(window.web_view);
        return uri ? uri : "";
    }
    // Not an answer but a mark for handle, which turns it into an error reply.
    return json(json::value_t::discarded);
}

void ViewHost::evaluate(Window& window, const std::string& script) {
    // No callback is given, so this does not wait for the script, and its result or error is not
    // reported. The null world name selects the page's own script world, where the shell interface
    // was injected.
    webkit_web_view_evaluate_javascript(window.web_view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void ViewHost::event(Window& window, const char* name, json fields) {
    // Set after the caller's fields, so these three win over fields of the same name.
    fields["type"] = "window-event";
    fields["window"] = window.label;
    fields["event"] = name;
    channel_.send(fields);
}

// ---- The app origin ---------------------------------------------------------------------

void ViewHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<ViewHost*>(data);
    Window* window = self->find_by_view(webkit_uri_scheme_request_get_web_view(request));
    // The answer comes later and may come out of order, so the request is held under an id of its
    // own. The reference taken here is given back in finish_asset.
    std::uint64_t id = self->next_asset_++;
    self->assets_[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    const char* path = webkit_uri_scheme_request_get_path(request);
    self->channel_.send({{"type", "asset-request"},
                         {"id", id},
                         {"window", window ? window->label : ""},
                         {"path", path ? path : "/"}});
}

void ViewHost::finish_asset(const json& message) {
    // An unknown id is ignored, and so is a second answer: the entry is erased before the request
    // is finished, so a request is finished once.
    auto found = assets_.find(message.value("id", 0ULL));
    if (found == assets_.end()) return;
    WebKitURISchemeRequest* request = found->second;
    assets_.erase(found);
    // A missing status reads as 0 and fails the request.
    if (message.value("status", 0) == 200) {
        gsize length = 0;
        guchar* bytes = g_base64_decode(message.value("body", "").c_str(), &length);
        // Takes over the decoded buffer. The stream holds its own reference to the bytes, so the
        // two unrefs below release just what was made here.
        GBytes* body = g_bytes_new_take(bytes, length);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length),
                                         message.value("contentType", "").c_str());
        g_object_unref(stream);
        g_bytes_unref(body);
    } else {
        // The host's text goes in through "%s", so a percent sign in it is not read as a format.
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s",
                                    message.value("error", "not found").c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
    g_object_unref(request);
}

// ---- Signals ----------------------------------------------------------------------------

void ViewHost::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer data) {
    auto* window = static_cast<Window*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The page's value is turned into JSON text and then read by the same parser as the host's
    // messages. A value that JSON cannot express, such as undefined, gives null here and is read
    // as empty text.
    char* text = jsc_value_to_json(value, 0);
    tw::Result<json> read = tw::read_json(text ? text : "");
    g_free(text);
    if (!read) {
        std::fprintf(stderr, "tidewick-view: ignored a page message that %s\n",
                     read.error().c_str());
        return;
    }
    const json& message = read.value();
    // value() below throws on anything but an object.
    if (!message.is_object()) return;
    std::string type = message.value("type", "");
    if (type == "invoke") {
        json args = message.value("args", json::object());
        // The label comes from the Window the signal was connected with, not from the page's
        // message, so a page does not choose whose call this is. Arguments that are not an object
        // are replaced by an empty one.
        window->host->channel_.send({{"type", "invoke"},
                                     {"window", window->label},
                                     {"callback", message.value("callback", 0ULL)},
                                     {"command", message.value("command", "")},
                                     {"args", args.is_object() ? args : json::object()}});
    } else if (type == "drag") {
        // With double set, the window switches between maximized and normal, and no move is
        // started.
        if (message.value("double", false)) {
            if (gtk_window_is_maximized(window->window)) {
                gtk_window_unmaximize(window->window);
            } else {
                gtk_window_maximize(window->window);
            }
            return;
        }
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        int x = 0, y = 0;
        // The page's message is not asked for a position; the move starts from where the pointer
        // is now, in root coordinates as GTK wants them.
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        gtk_window_begin_move_drag(window->window, 1, x, y, gtk_get_current_event_time());
    }
}

gboolean ViewHost::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // The host decides: it hides the window, destroys it, or leaves it.
    window->host->event(*window, "close-requested");
    // TRUE stops GTK's default, which would destroy the window while its Window is still in the
    // map.
    return TRUE;
}

gboolean ViewHost::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->focused = true;
    window->host->event(*window, "focused");
    // FALSE lets GTK's own focus handling run as well.
    return FALSE;
}

gboolean ViewHost::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->focused = false;
    window->host->event(*window, "blurred");
    return FALSE;
}

gboolean ViewHost::on_state(GtkWidget*, GdkEventWindowState* state, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->state = state->new_window_state;
    // new_window_state holds the full state and changed_mask the bits that flipped. Testing the
    // mask first keeps a maximized window from being reported as maximized again when something
    // else changes.
    if (state->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
        bool iconified = state->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        window->host->event(*window, iconified ? "minimized" : "unminimized");
    }
    if (state->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
        bool maximized = state->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        window->host->event(*window, maximized ? "maximized" : "unmaximized");
    }
    return FALSE;
}

gboolean ViewHost::on_configure(GtkWidget* widget, GdkEventConfigure* configure, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // Moved to another monitor: the minimum follows that monitor's work area.
    GdkWindow* drawn = gtk_widget_get_window(widget);
    GdkDisplay* display = gdk_display_get_default();
    if (drawn != nullptr && display != nullptr) {
        GdkMonitor* now = gdk_display_get_monitor_at_window(display, drawn);
        // A drag brings many configure events; the comparison with fitted_to keeps them from
        // setting the hints again on the same monitor. A window created without a known monitor
        // gets its fit here.
        if (now != nullptr && now != window->fitted_to) fit_minimum(*window, now);
    }
    // Both events go out for each configure event, whichever of position and size has changed.
    window->host->event(*window, "moved", {{"x", configure->x}, {"y", configure->y}});
    window->host->event(*window, "resized",
                        {{"width", configure->width}, {"height", configure->height}});
    return FALSE;
}

void ViewHost::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent load, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // The phases in between, redirected and committed, are not passed on.
    if (load != WEBKIT_LOAD_STARTED && load != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(web_view);
    window->host->channel_.send({{"type", "page-load"},
                                 {"window", window->label},
                                 {"phase", load == WEBKIT_LOAD_STARTED ? "started" : "finished"},
                                 {"url", uri ? uri : ""}});
}

gboolean ViewHost::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                   WebKitHitTestResult*, gpointer) {
    return TRUE;  // handled: no menu
}

gboolean ViewHost::on_key_press(GtkWidget*, GdkEventKey* key, gpointer) {
    // TRUE keeps the key from the web view's default handler, so it reaches neither the engine nor
    // the page.
    return key != nullptr && is_browser_key(*key) ? TRUE : FALSE;
}

gboolean ViewHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
    // Other decisions, such as those on a response, are left to WebKit's default. The two types
    // that go on are both navigation decisions, which the cast below needs.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* window = static_cast<Window*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = raw ? raw : "";
    // The type is part of the test, so a request for a new window is refused even for the app
    // origin. A missing address reads as "" and is refused too.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (starts_with(uri, kOrigin) || starts_with(uri, "about:"))) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Outside links go to the host's opener; nothing else leaves the app origin.
    if (is_outside_link(uri)) {
        window->host->channel_.send(
            {{"type", "open-link"}, {"window", window->label}, {"url", uri}});
    }
    // Outside links get here as well: the host is asked to open them while this page stays where
    // it is.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace view
