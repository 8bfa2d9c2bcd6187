// The native build shows no dialogs: every question is answered as cancelled.
#include "platform/save_dialog.h"

namespace tw::platform {

namespace {

class NoSaveDialog final : public SaveDialog {
  public:
    std::optional<SaveChoice> ask(const std::string&, const std::string&,
                                  const std::vector<SaveFileType>&) override {
        return std::nullopt;
    }
};

}  // namespace

SaveDialog& system_save_dialog() {
    static NoSaveDialog dialog;
    return dialog;
}

}  // namespace tw::platform
