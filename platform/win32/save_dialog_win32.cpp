#include <windows.h>
#include <commdlg.h>

#include <vector>

#include "platform/save_dialog.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

class Win32SaveDialog final : public SaveDialog {
  public:
    std::optional<SaveChoice> ask(const std::string& title, const std::string& default_name,
                                  const std::vector<SaveFileType>& types) override {
        if (types.empty()) return std::nullopt;
        // "Label\0*.ext\0Label\0*.ext\0\0"
        std::wstring filter;
        for (const auto& type : types) {
            filter += win32::widen(type.label);
            filter.push_back(L'\0');
            filter += L"*." + win32::widen(type.extension);
            filter.push_back(L'\0');
        }
        filter.push_back(L'\0');
        // Long enough for any path the dialog gives back (extended-length paths included).
        std::vector<wchar_t> file(32768, L'\0');
        const std::wstring name = win32::widen(default_name);
        if (name.size() >= file.size()) return std::nullopt;
        std::copy(name.begin(), name.end(), file.begin());
        const std::wstring wide_title = win32::widen(title);
        const std::wstring extension = win32::widen(types.front().extension);

        OPENFILENAMEW request{};
        request.lStructSize = sizeof request;
        request.hwndOwner = GetActiveWindow();
        request.lpstrFilter = filter.c_str();
        request.nFilterIndex = 1;
        request.lpstrFile = file.data();
        request.nMaxFile = static_cast<DWORD>(file.size());
        request.lpstrTitle = wide_title.c_str();
        request.lpstrDefExt = extension.c_str();
        // Asks before replacing a file; never changes this process's current folder.
        request.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
                        OFN_HIDEREADONLY | OFN_EXPLORER;
        // Looked up from the system folder when first needed, not imported: an imported DLL is
        // loaded before the program can restrict the DLL search path, and its own dependencies
        // (the theme library) would then be looked for beside the program first.
        using SaveFn = BOOL(WINAPI*)(OPENFILENAMEW*);
        HMODULE dialogs = GetModuleHandleW(L"comdlg32.dll");
        if (dialogs == nullptr) {
            dialogs = LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        }
        const auto save = dialogs == nullptr ? nullptr
                                             : reinterpret_cast<SaveFn>(reinterpret_cast<void*>(
                                                   GetProcAddress(dialogs, "GetSaveFileNameW")));
        if (save == nullptr || !save(&request)) return std::nullopt;
        const std::size_t index = request.nFilterIndex >= 1 ? request.nFilterIndex - 1 : 0;
        return SaveChoice{win32::narrow(file.data()), index < types.size() ? index : 0};
    }
};

}  // namespace

SaveDialog& system_save_dialog() {
    static Win32SaveDialog dialog;
    return dialog;
}

}  // namespace tw::platform
