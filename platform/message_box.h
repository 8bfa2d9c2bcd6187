// A modal information box with one OK button and no owner window.
#pragma once

#include <string>

namespace tw::platform {

class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    // Blocks the calling thread until the user dismisses the box.
    virtual void show_information(const std::string& title, const std::string& text) = 0;
    // The same, marked as an error.
    virtual void show_error(const std::string& title, const std::string& text) {
        show_information(title, text);
    }
};

// The system's own; the native build writes the box to the standard error stream instead.
MessageBoxes& system_message_boxes();

}  // namespace tw::platform
