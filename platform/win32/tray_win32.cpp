// The notification area: Shell_NotifyIconW icons whose messages go to a hidden window of the
// creating thread, and a popup menu opened on a right click. The icons come back by themselves
// when Explorer starts again.
#include "platform/win32/tray_win32.h"

#include <shellapi.h>

#include <map>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/tray.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

using win32::kTrayCallback;
using win32::widen;

// An HICON from straight RGBA pixels.
HICON make_icon(const IconImage& image) {
    // The pixel buffer must match the dimensions exactly, since the copy below is driven by its
    // length: a 16 by 16 image needs 1024 bytes. The cast makes the multiplication run in size_t
    // rather than int.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return nullptr;
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = image.width;
    header.bV5Height = -image.height;  // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (colour == nullptr) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    // Swaps red and blue, because the masks above place blue in the lowest byte: bytes 10 20 30 FF
    // become 30 20 10 FF. Rows of 32-bit pixels have no padding, so one loop covers the whole
    // image.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        out[i + 0] = image.rgba[i + 2];
        out[i + 1] = image.rgba[i + 1];
        out[i + 2] = image.rgba[i + 0];
        out[i + 3] = image.rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded.
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

// Menu texts are shown as given: "&" would otherwise mark an accelerator.
std::wstring menu_text(const std::string& text) {
    // Doubling the sign makes the menu draw a single one: "A&B" becomes "A&&B" and is shown as
    // "A&B".
    std::wstring out;
    for (wchar_t c : widen(text)) {
        out += c;
        if (c == L'&') out += L'&';
    }
    return out;
}

class Win32Tray;

// One icon, known to the shell by its window and number together. It owns the HICON. Construction
// alone shows nothing: add() must succeed first, and from then on visible_ records whether the
// shell is believed to hold the icon.
class Win32TrayIcon final : public TrayIcon {
  public:
    Win32TrayIcon(HWND window, UINT number, TrayIconSpec spec, HICON icon)
        : window_(window), number_(number), spec_(std::move(spec)), icon_(icon) {}
    // Takes the icon out of the notification area before destroying the picture it displays.
    ~Win32TrayIcon() override {
        (void)set_visible(false);
        DestroyIcon(icon_);
    }

    std::optional<Error> add() {
        NOTIFYICONDATAW data = described();
        if (!Shell_NotifyIconW(NIM_ADD, &data)) {
            return Error{"the tray icon could not be added (Shell_NotifyIconW)"};
        }
        visible_ = true;
        return std::nullopt;
    }

    // The notification area was made anew (Explorer started again after a crash or a restart)
    // and holds none of the old icons: a shown icon is added again with its picture, tooltip
    // and messages; a hidden one stays hidden. Should the icon still be there after all, it is
    // described again instead.
    void restore() {
        if (!visible_) return;
        // Cleared first because the shell's new area is taken to be empty. If both the add and the
        // modify fail, it stays false, and a later set_visible(true) tries again instead of
        // returning early.
        visible_ = false;
        if (!add().has_value()) return;
        NOTIFYICONDATAW data = described();
        visible_ = Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    }

    // Only stores the menu. The popup is built from it at each right click, so a change shows the
    // next time the menu opens.
    std::optional<Error> set_menu(const Menu& menu) override {
        spec_.menu = menu;
        return std::nullopt;
    }

    // Asking for the current state does nothing and succeeds. When the shell refuses, visible_
    // keeps its old value, so the same call can be repeated.
    std::optional<Error> set_visible(bool visible) override {
        if (visible == visible_) return std::nullopt;
        if (visible) return add();
        NOTIFYICONDATAW data = base();
        if (!Shell_NotifyIconW(NIM_DELETE, &data)) {
            return Error{"the tray icon could not be removed (Shell_NotifyIconW)"};
        }
        visible_ = false;
        return std::nullopt;
    }

    std::optional<Error> notify(const std::string& title, const std::string& text) override {
        if (!visible_) return Error{"the tray icon is not shown"};
        NOTIFYICONDATAW data = base();
        // Only the notice fields are marked as valid, so the picture, tooltip and callback message
        // stay as they are.
        data.uFlags = NIF_INFO;
        data.dwInfoFlags = NIIF_INFO;
        // Longer texts are cut to what the structure holds (63 and 255 characters).
        lstrcpynW(data.szInfoTitle, widen(title).c_str(),
                  static_cast<int>(std::size(data.szInfoTitle)));
        lstrcpynW(data.szInfo, widen(text).c_str(), static_cast<int>(std::size(data.szInfo)));
        if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
            return Error{"the tray notice could not be shown (Shell_NotifyIconW)"};
        }
        return std::nullopt;
    }

    const std::string& id() const { return spec_.id; }

    // Turns the mouse message the shell passed on into a TrayEvent; messages not listed here are
    // dropped. A move has no button of its own and is reported with Left and Up.
    void on_message(UINT mouse) {
        TrayEvent event;
        switch (mouse) {
            case WM_LBUTTONDOWN:
                event = {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down};
                break;
            case WM_LBUTTONUP:
                event = {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up};
                break;
            case WM_LBUTTONDBLCLK:
                event = {TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up};
                break;
            case WM_RBUTTONDOWN:
                event = {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Down};
                break;
            case WM_RBUTTONUP:
                event = {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up};
                break;
            case WM_RBUTTONDBLCLK:
                event = {TrayEvent::Kind::DoubleClick, MouseButton::Right, ButtonState::Up};
                break;
            case WM_MBUTTONDOWN:
                event = {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Down};
                break;
            case WM_MBUTTONUP:
                event = {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up};
                break;
            case WM_MOUSEMOVE:
                event = {TrayEvent::Kind::Move, MouseButton::Left, ButtonState::Up};
                break;
            default:
                return;
        }
        // The handler runs before the menu opens, so a handler that calls set_menu on the right
        // button's release decides what the user sees right away.
        if (spec_.on_event) spec_.on_event(event);
        if (mouse == WM_RBUTTONUP) open_menu();
    }

  private:
    // The window and number identify the icon to the shell; each request starts from these.
    NOTIFYICONDATAW base() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = number_;
        return data;
    }

    // The full description, used both to add the icon and to describe it again in restore(). A
    // tooltip too long for its array is cut, with room kept for the terminator.
    NOTIFYICONDATAW described() const {
        NOTIFYICONDATAW data = base();
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kTrayCallback;
        data.hIcon = icon_;
        const std::wstring tip = widen(spec_.tooltip);
        lstrcpynW(data.szTip, tip.c_str(), static_cast<int>(std::size(data.szTip)));
        return data;
    }

    void open_menu() {
        const Menu items = spec_.menu;  // a handler may replace the menu while it is open
        HMENU popup = CreatePopupMenu();
        if (popup == nullptr) return;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const MenuItem& item = items[i];
            if (item.kind == MenuItem::Kind::Separator) {
                AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            UINT flags = MF_STRING;
            if (!item.enabled) flags |= MF_GRAYED;
            if (item.kind == MenuItem::Kind::Check && item.checked) flags |= MF_CHECKED;
            // Commands are numbered from 1 because TrackPopupMenu returns 0 when nothing is
            // chosen. Separators use up a position too: in Open, separator, Quit, the last item
            // has command 3 and is found again at items[2].
            AppendMenuW(popup, flags, i + 1, menu_text(item.text).c_str());
        }
        POINT at{};
        GetCursorPos(&at);
        // Without the foreground the menu would not close when the user clicks elsewhere.
        SetForegroundWindow(window_);
        // Blocks until the menu closes, while messages to this thread's windows are still handled.
        // The choice comes back as the return value rather than as a WM_COMMAND message.
        const UINT chosen =
            static_cast<UINT>(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                             at.x, at.y, 0, window_, nullptr));
        // An empty message that makes the menu's owner run its message loop once more; without it
        // the next menu may close as soon as it opens.
        PostMessageW(window_, WM_NULL, 0, 0);
        DestroyMenu(popup);
        // The handler is called last, after the popup is destroyed, and gets the id from the
        // copied items, so it matches what was on screen even if the menu was replaced meanwhile.
        if (chosen >= 1 && chosen <= items.size() && spec_.on_menu) {
            spec_.on_menu(items[chosen - 1].id);
        }
    }

    HWND window_;
    UINT number_;
    TrayIconSpec spec_;
    HICON icon_;
    bool visible_ = false;
};

// Owns the hidden window and a reference to every icon it created. The window is made on the first
// create() call and belongs to that thread, which must run a message loop for clicks to arrive and
// must also be the one to destroy the tray.
class Win32Tray final : public TrayFacility {
  public:
    ~Win32Tray() override {
        // Icons go first: their removal names the window, which must still exist then.
        icons_.clear();
        if (window_ != nullptr) DestroyWindow(window_);
    }

    Result<std::shared_ptr<TrayIcon>> create(TrayIconSpec spec) override {
        if (auto failed = ensure_window()) return *failed;
        HICON icon = make_icon(spec.image);
        if (icon == nullptr) return Error{"the tray icon's image could not be made"};
        const UINT number = next_number_++;
        auto created = std::make_shared<Win32TrayIcon>(window_, number, std::move(spec), icon);
        // On failure the only reference goes away here, and the icon's destructor frees the HICON.
        // The icon enters the map only once it is shown.
        if (auto failed = created->add()) return *failed;
        icons_[number] = created;
        return std::shared_ptr<TrayIcon>(created);
    }

    // Searches in order of number, so if two icons share an id, the one with the lower number is
    // returned. Gives null when there is no match.
    std::shared_ptr<TrayIcon> find(std::string_view id) override {
        for (auto& [number, icon] : icons_) {
            if (icon->id() == id) return icon;
        }
        return nullptr;
    }

  private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == kTrayCallback) {
            auto* tray = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (tray != nullptr) {
                // wparam carries the number the icon was added with, and the low word of lparam
                // the mouse message.
                auto it = tray->icons_.find(static_cast<UINT>(wparam));
                if (it != tray->icons_.end()) {
                    // This extra reference keeps the icon alive until on_message returns, even if
                    // a handler causes its map entry to go away.
                    std::shared_ptr<Win32TrayIcon> icon = it->second;
                    icon->on_message(static_cast<UINT>(LOWORD(lparam)));
                }
            }
            return 0;
        }
        // Registration gives 0 on failure, which is also the value of WM_NULL, the message
        // open_menu posts. The second test keeps that from being taken for a new taskbar.
        if (message == taskbar_created() && message != 0) {
            auto* tray = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (tray != nullptr) {
                // Adding waits on Explorer, and messages sent to us meanwhile may change the set.
                std::vector<std::shared_ptr<Win32TrayIcon>> icons;
                for (auto& [number, icon] : tray->icons_) icons.push_back(icon);
                for (auto& icon : icons) icon->restore();
            }
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // The message Explorer sends every top-level window when it has made the taskbar anew.
    static UINT taskbar_created() {
        static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
        return message;
    }

    std::optional<Error> ensure_window() {
        if (window_ != nullptr) return std::nullopt;
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = window_proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = win32::kTrayWindowClass;
        // The result is not checked: a second tray finds the class already registered, and a class
        // that is really missing makes CreateWindowExW fail below.
        RegisterClassW(&window_class);
        // A hidden top-level window: popup menus need one to take the foreground.
        window_ = CreateWindowExW(WS_EX_TOOLWINDOW, win32::kTrayWindowClass, L"", WS_POPUP, 0, 0, 0,
                                  0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (window_ == nullptr) {
            return Error{"the tray window could not be created: " +
                         format_os_error(GetLastError())};
        }
        // Set only after creation, so messages delivered during CreateWindowExW find a null
        // pointer; window_proc tests for that.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // Explorer runs without administrator rights and this program with them: its notice
        // would be filtered out on the way up unless this window accepts it.
        ChangeWindowMessageFilterEx(window_, taskbar_created(), MSGFLT_ALLOW, nullptr);
        return std::nullopt;
    }

    HWND window_ = nullptr;
    // Only counts up, so a late message for one icon is not delivered to a newer one.
    UINT next_number_ = 1;
    std::map<UINT, std::shared_ptr<Win32TrayIcon>> icons_;
};

}  // namespace

// Makes no window yet, so a failure to create one shows up in the first create() call, not here.
std::unique_ptr<TrayFacility> make_system_tray() {
    return std::make_unique<Win32Tray>();
}

}  // namespace tw::platform
