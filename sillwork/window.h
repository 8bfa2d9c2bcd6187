// The main window: finding it, carrying settings over to it, showing, hiding, closing, quitting.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sillwork/app.h"

namespace tw::sillwork {

// The events of a window that the library looks at; everything else is Other.
struct WindowEvent {
    enum class Kind { CloseRequested, Focused, Unfocused, Other };
    Kind kind = Kind::Other;
};

enum class CloseVerdict { Allow, Refuse };

// The window labelled as the main window, else the first open window, else none.
std::shared_ptr<Window> find_main_window(App& app);

void apply_always_on_top(App& app, bool on);

// Translucency on the window's own handle; where that is not possible, the page is drawn
// translucent by a script instead.
void apply_opacity(App& app, double opacity);

// The logon entry exists exactly when "startMinimised" is true.
void sync_autostart(App& app);

// round(x * 255), halves away from zero, within 0..255.
std::uint8_t opacity_alpha(double opacity);
// The opacity as the page script gets it: shortest decimal, never an exponent ("0.8", "1").
std::string opacity_css_text(double opacity);

// On the main thread (or here, when nothing can be posted): restore, show, raise and focus the
// main window, made again first when it was destroyed, and re-apply the stored opacity natively.
void show_main_window(App& app);
void hide_main_window(App& app);

// Close requests of the main window hide it instead, unless the user chose Quit (an update's
// installation does not count);
// focus changes of the main window follow the focused flag.
CloseVerdict handle_window_event(App& app, std::string_view label, const WindowEvent& event);

// Sets the quit flag; then, from a short-lived thread, on the main thread: destroys the main
// window, hides the tray icon and ends the application with status 0.
void quit_app(App& app);

inline constexpr const char* kTrayId = "main-tray";

}  // namespace tw::sillwork
