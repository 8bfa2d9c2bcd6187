#include <windows.h>

#include "platform/message_box.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

class Win32MessageBoxes final : public MessageBoxes {
  public:
    void show_information(const std::string& title, const std::string& text) override {
        MessageBoxW(nullptr, win32::widen(text).c_str(), win32::widen(title).c_str(),
                    MB_OK | MB_ICONINFORMATION);
    }
    void show_error(const std::string& title, const std::string& text) override {
        MessageBoxW(nullptr, win32::widen(text).c_str(), win32::widen(title).c_str(),
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
};

}  // namespace

MessageBoxes& system_message_boxes() {
    static Win32MessageBoxes boxes;
    return boxes;
}

}  // namespace tw::platform
