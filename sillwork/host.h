// What the tray library needs of the application that hosts it: its windows by label, events
// to every page, the main thread, the version and icon, the tray, and ending the application.
// The shell implements this; tests use a double.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/native_window.h"
#include "platform/tray.h"

namespace tw::sillwork {

// One window of the application. Operations answer whether they worked; the library ignores
// most failures, but tests look at them.
class Window {
  public:
    virtual ~Window() = default;

    virtual std::string label() const = 0;
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool unminimise() = 0;
    virtual bool set_focus() = 0;
    virtual bool set_always_on_top(bool on) = 0;
    virtual bool set_decorations(bool on) = 0;
    virtual bool destroy() = 0;

    virtual bool is_visible() const = 0;
    virtual bool is_minimised() const = 0;
    virtual bool is_focused() const = 0;

    // The window's own Win32 handle; nothing when it has none.
    virtual std::optional<platform::NativeHandle> native_handle() const = 0;
    // Runs `script` in the window's page; false when it could not be handed over.
    virtual bool run_script(std::string_view script) = 0;
    // Makes the window translucent (0..1) by the host's own means, now and whenever the host
    // makes the window again. False when the host has none: the library then uses the window's
    // handle or the page.
    virtual bool set_opacity(double) { return false; }
};

class Host {
  public:
    virtual ~Host() = default;

    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    // Every open window, in the host's own order.
    virtual std::vector<std::shared_ptr<Window>> windows() = 0;
    // Makes again a window of the application's configuration that was destroyed (by a close
    // that went ahead, or by the system), with the state it had; the window when it exists
    // again or still does, else null.
    virtual std::shared_ptr<Window> recreate_window(std::string_view) { return nullptr; }

    // Sends the event to the page of every window. Never throws; delivery failures are dropped.
    virtual void broadcast(std::string_view event, const nlohmann::ordered_json& payload) = 0;
    // Queues `work` to run on the main thread; false when it cannot be queued.
    virtual bool post_to_main(std::function<void()> work) = 0;

    virtual std::string version() const = 0;
    virtual std::string product_name() const = 0;
    // The application identifier: the name of its per-user configuration folder.
    virtual std::string identifier() const = 0;
    // The default window icon; nothing when the application has none.
    virtual std::optional<platform::IconImage> default_icon() const = 0;
    virtual platform::TrayFacility& tray() = 0;

    // Whether a page can be asked something: a view is there to show the main window's page
    // (made again when needed). False: the library asks with a native box instead.
    virtual bool page_can_ask() { return false; }

    // Ends the application with `status`. Called on the main thread.
    virtual void exit(int status) = 0;
};

}  // namespace tw::sillwork
