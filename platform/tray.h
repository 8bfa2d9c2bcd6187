// A notification-area icon with a popup menu. Menu choices and icon events are delivered on the
// thread that created the icon, which must run a message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tw::platform {

struct MenuItem {
    enum class Kind { Item, Check, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;

    bool operator==(const MenuItem&) const = default;
};
using Menu = std::vector<MenuItem>;

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;  // clicks only
};

// 32-bit pixels, row by row from the top, each red, green, blue, alpha.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct TrayIconSpec {
    std::string id;
    IconImage image;
    std::string tooltip;
    Menu menu;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayEvent&)> on_event;
};

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual std::optional<Error> set_menu(const Menu& menu) = 0;
    virtual std::optional<Error> set_visible(bool visible) = 0;
    // A short notice from the icon (a balloon beside it, or the system's notification): a title
    // and a line or two of text. Fails when the icon is not shown or the system refuses it;
    // whether the user saw it cannot be known.
    virtual std::optional<Error> notify(const std::string& title, const std::string& text) = 0;
};

class TrayFacility {
  public:
    virtual ~TrayFacility() = default;
    // Adds the icon. It opens its menu on a right click by itself.
    virtual Result<std::shared_ptr<TrayIcon>> create(TrayIconSpec spec) = 0;
    virtual std::shared_ptr<TrayIcon> find(std::string_view id) = 0;
};

// The notification area of the system: a hidden window of the calling thread receives the
// icon's messages. Not available in the native build (creation fails there).
std::unique_ptr<TrayFacility> make_system_tray();

}  // namespace tw::platform
