/*
 * Shows message boxes without an owner window; each call blocks until the user answers. ask
 * prefers a task dialog whose buttons carry the caller's words and falls back to a plain OK/Cancel
 * box when that function is missing or fails. Both ways, only the accepting button gives true. The
 * one shared object holds no state.
 */
#include <windows.h>
#include <commctrl.h>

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
    bool ask(const std::string& title, const std::string& text, const std::string& accept,
             const std::string& refuse) override {
        // Named variables, because the buttons and config below keep only pointers into these
        // strings while the dialog is open.
        const std::wstring wide_title = win32::widen(title);
        const std::wstring wide_text = win32::widen(text);
        const std::wstring wide_accept = win32::widen(accept);
        const std::wstring wide_refuse = win32::widen(refuse);
        // The task dialog names its buttons as asked; it comes with version 6 of the common
        // controls, which the program's manifest selects. Looked up, not imported, so that a
        // program without that manifest still starts (and asks with a plain box).
        using TaskDialogFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
        TaskDialogFn task_dialog = nullptr;
        HMODULE controls = GetModuleHandleW(L"comctl32.dll");
        if (controls == nullptr) {
            // The search is limited to the system folder, so a comctl32.dll lying beside the
            // program is not picked up.
            controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        }
        if (controls != nullptr) {
            task_dialog = reinterpret_cast<TaskDialogFn>(
                reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
        }
        if (task_dialog != nullptr) {
            constexpr int kAccept = 100;
            const TASKDIALOG_BUTTON buttons[] = {{kAccept, wide_accept.c_str()},
                                                 {IDCANCEL, wide_refuse.c_str()}};
            TASKDIALOGCONFIG config{};
            config.cbSize = sizeof config;
            // Lets Esc and the close button end the dialog; they report IDCANCEL, the same as the
            // refusing button.
            config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
            config.pszWindowTitle = wide_title.c_str();
            config.pszMainInstruction = wide_text.c_str();
            config.cButtons = 2;
            config.pButtons = buttons;
            config.nDefaultButton = IDCANCEL;
            int chosen = IDCANCEL;
            if (SUCCEEDED(task_dialog(&config, &chosen, nullptr, nullptr))) {
                return chosen == kAccept;
            }
        }
        // The plain box cannot rename its buttons, so the text says what OK does: with accept as
        // Remove, the last line reads OK: Remove.
        const std::wstring plain = wide_text + L"\n\nOK: " + wide_accept + L".";
        // A box that cannot be shown returns 0, which is not IDOK and so counts as a refusal.
        return MessageBoxW(nullptr, plain.c_str(), wide_title.c_str(),
                           MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND) ==
               IDOK;
    }
};

}  // namespace

MessageBoxes& system_message_boxes() {
    static Win32MessageBoxes boxes;
    return boxes;
}

}  // namespace tw::platform
