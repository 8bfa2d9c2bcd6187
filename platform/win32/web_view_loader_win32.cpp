#include "platform/win32/web_view_loader_win32.h"

#include <vector>

#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace tw::platform {

// Wine's ntdll carries an export of its own that Windows's never has.
bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tw::platform

namespace tw::platform::win32 {

namespace {

// Text up to its first NUL, or nothing when it is empty.
std::optional<std::string> folder_text(const wchar_t* units, std::size_t count) {
    std::wstring_view text(units, count);
    text = text.substr(0, text.find(L'\0'));
    if (text.empty()) return std::nullopt;
    return narrow(text);
}

// Read whole, however long: when set, the variable is the only place looked at, so it must never
// vanish quietly and let another copy be used instead; an unusable one is reported.
std::optional<std::string> read_environment_folder() {
    const std::wstring name = widen(kRuntimeFolderVariable);
    std::vector<wchar_t> buffer(kMaxRuntimeFolderUnits + 1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n =
            GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        // 0: not set, or set to nothing. Within the buffer: the length read. Beyond it: the size
        // needed, which another thread may change before the next call.
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return folder_text(buffer.data(), n);
        buffer.resize(n);
    }
    return std::nullopt;
}

std::optional<std::string> read_registry_folder(HKEY root, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, widen(kRuntimeClientStateKey).c_str(), 0, KEY_QUERY_VALUE | view,
                      &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // One read into a buffer of the largest size we accept: a longer value answers
    // ERROR_MORE_DATA and is left alone, and a value rewritten meanwhile cannot outgrow it.
    std::vector<wchar_t> buffer(kMaxRuntimeFolderUnits + 1);
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LSTATUS status = RegQueryValueExW(key, widen(kRuntimeFolderValue).c_str(), nullptr, &type,
                                            reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // An odd last byte is half a unit: dropped.
    return folder_text(buffer.data(), bytes / sizeof(wchar_t));
}

// Windows's words for `code`; some of its texts hold a "%1" where the file's name belongs.
std::string windows_reports(DWORD code) {
    std::string text = system_error_message(code);
    for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at)) {
        text.replace(at, 2, "EmbeddedBrowserWebView.dll");
    }
    return "Windows reports: " + text + " (os error " + std::to_string(code) + ")";
}

std::string reinstall_advice() {
    return std::string("\n\nInstall the current runtime from ") + kRuntimeDownloadPage +
           " and start Tidewick again.";
}

}  // namespace

RuntimeSources read_runtime_sources() {
    return RuntimeSources{
        read_environment_folder(),
        read_registry_folder(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY),
        read_registry_folder(HKEY_CURRENT_USER, 0),
    };
}

bool path_is_file(const std::string& path) {
    const std::wstring wide = widen(path);
    if (wide.empty()) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool path_is_folder(const std::string& path) {
    const std::wstring wide = widen(path);
    if (wide.empty()) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<LoadedWebViewLibrary> load_web_view_library(const RuntimeLocation& location) {
    const std::string could_not_load =
        "Tidewick could not load the Microsoft Edge WebView2 Runtime's library \"" +
        location.library + "\". ";
    const std::wstring path = widen(location.library);
    if (path.empty()) {
        return Error{could_not_load + windows_reports(ERROR_INVALID_NAME) + reinstall_advice()};
    }
    // By full path only. The library's own dependencies are looked for in its folder and in the
    // system folder, never in ours, the working folder or PATH. (The altered search order would
    // not do: it cannot be combined with the restricted default search both programs set.) No
    // error box if the file is broken.
    DWORD previous_mode = 0;
    const bool mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode) != FALSE;
    const HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    const DWORD load_error = GetLastError();
    if (mode_set) SetThreadErrorMode(previous_mode, nullptr);
    if (module == nullptr) {
        return Error{could_not_load + windows_reports(load_error) + reinstall_advice()};
    }

    const FARPROC found = GetProcAddress(module, webview2::kCreateEnvironmentExport);
    if (found == nullptr) {
        const DWORD code = GetLastError();
        FreeLibrary(module);
        return Error{"The file \"" + location.library +
                     "\" is not a usable Microsoft Edge WebView2 Runtime library: it lacks the "
                     "entry point " +
                     webview2::kCreateEnvironmentExport + ". " + windows_reports(code) +
                     reinstall_advice()};
    }
    return LoadedWebViewLibrary(
        module,
        reinterpret_cast<webview2::CreateEnvironmentFunction>(reinterpret_cast<void (*)()>(found)),
        location);
}

Result<LoadedWebViewLibrary> load_web_view_library(RuntimePlaces places) {
    Result<RuntimeLocation> chosen =
        choose_web_view_runtime(read_runtime_sources(), path_is_file, path_is_folder, places);
    if (!chosen) return Error{chosen.error()};
    return load_web_view_library(chosen.value());
}

}  // namespace tw::platform::win32
