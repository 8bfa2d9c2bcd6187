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
// Hides the main window. The first time ever (kept in the settings as kTrayNoticeShownKey) that a
// shown window goes to the tray, and the configuration asks for it, the tray icon says that the
// application still runs there.
void hide_main_window(App& app);

// A notice from the tray icon (a balloon), on the main thread; nothing when there is no icon.
void notify_from_tray(App& app, std::string title, std::string text);

// Whether the main window is shown now (false without one).
bool main_window_shown(App& app);

// The settings key that remembers that the tray notice of the first hide has been given.
inline constexpr const char* kTrayNoticeShownKey = "trayNoticeShown";

// Close requests of the main window hide it instead, unless the user chose Quit (an update's
// installation does not count);
// focus changes of the main window follow the focused flag.
CloseVerdict handle_window_event(App& app, std::string_view label, const WindowEvent& event);

// The quit steps, from any thread; once only, later calls do nothing. Sets the quit flags and
// cancels work nobody will wait for (the configuration's cancel_work, update requests in
// flight), then on the main thread: runs the configuration's quit_begins (the single-instance
// name is given up there, before anything below), destroys the main window, hides the tray
// icon and ends the application with status 0.
void begin_quit(App& app);

// The user's Quit. With no work running (the configuration's `busy`), the quit steps at once.
// While work runs it never cuts the work short: it shows the main window (made again when
// needed) and asks there, through the event "app:quit-asked" {"message"}, whether to quit once
// the work ends; where the page cannot ask (no view), a native box asks the same from a
// short-lived thread. The answer comes back through quit_after_work.
void quit_app(App& app);

// The answer to that question: true quits as soon as no work runs (at once when none does);
// false takes a pending quit back. Either way the event "app:quit-pending" {"pending"} tells
// the pages.
void quit_after_work(App& app, bool quit);

// The main window's page has finished loading: a question it was asked before it was there
// (its window being made again) is asked again.
void main_page_loaded(App& app);

// The application's work has ended (called on any thread): a pending quit goes ahead.
void work_ended(App& app);

inline constexpr const char* kQuitAfterWorkLabel = "Quit after it ends";
inline constexpr const char* kQuitCancelLabel = "Cancel";

inline constexpr const char* kTrayId = "main-tray";

}  // namespace tw::sillwork
