// The system's "Save as" dialog, for files the user writes out of the program (the exported
// program list).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct SaveFileType {
    std::string label;      // "CSV (comma-separated)"
    std::string extension;  // "csv", without the dot
};

struct SaveChoice {
    std::string path;          // as the system spells it, UTF-8
    std::size_t type_index{};  // which of the offered types the user chose
};

class SaveDialog {
  public:
    virtual ~SaveDialog() = default;
    // Blocks the calling thread while the dialog is open. Nothing when the user cancelled or
    // no dialog can be shown. `types` must not be empty; the first is the default.
    virtual std::optional<SaveChoice> ask(const std::string& title, const std::string& default_name,
                                          const std::vector<SaveFileType>& types) = 0;
};

// The system's own; the native build has none and always answers nothing.
SaveDialog& system_save_dialog();

}  // namespace tw::platform
