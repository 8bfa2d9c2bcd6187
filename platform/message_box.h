// Modal boxes without an owner window: information with one OK button, and a question.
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
    // A question with two buttons, `accept` and `refuse` (the default, also Escape). Blocks the
    // calling thread; true when the user chose `accept`. Where no box can be shown: false.
    virtual bool ask(const std::string& title, const std::string& text, const std::string& accept,
                     const std::string& refuse) {
        (void)title, (void)text, (void)accept, (void)refuse;
        return false;
    }
};

// The system's own; the native build writes the box to the standard error stream instead.
MessageBoxes& system_message_boxes();

}  // namespace tw::platform
