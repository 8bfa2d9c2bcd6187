// Finding the system web view's runtime on this machine and loading its library by full path,
// without the vendor's loader DLL.
#pragma once

#include <windows.h>

#include <utility>

#include "core/result.h"
#include "platform/web_view_runtime.h"
// The runtime's interfaces are COM interfaces: released, never deleted through a pointer, so
// they have no virtual destructor by design.
#include "platform/win32/webview2_abi.h"

namespace tw::platform::win32 {

// The longest registry value taken as a runtime folder, in UTF-16 units; a longer one counts as
// absent.
inline constexpr DWORD kMaxRuntimeFolderUnits = 4096;

// The three places as they are now: the environment variable, then the EBWebView value of the
// runtime's ClientState key in HKLM (32-bit view) and in HKCU. A registry value that is not
// REG_SZ, is empty or is absurdly long counts as absent; an empty variable too. Text ends at its
// first NUL.
RuntimeSources read_runtime_sources();

// Whether `path` names an existing file, or an existing folder (false for text that is not a
// path at all).
bool path_is_file(const std::string& path);
bool path_is_folder(const std::string& path);

// The runtime's library, loaded. The module stays loaded as long as this object lives: keep it
// longer than every environment, controller and web view made through `create_environment`.
class LoadedWebViewLibrary {
  public:
    LoadedWebViewLibrary(HMODULE module, webview2::CreateEnvironmentFunction create,
                         RuntimeLocation location)
        : module_(module), create_(create), location_(std::move(location)) {}
    LoadedWebViewLibrary(LoadedWebViewLibrary&& other) noexcept
        : module_(std::exchange(other.module_, nullptr)),
          create_(std::exchange(other.create_, nullptr)),
          location_(std::move(other.location_)) {}
    LoadedWebViewLibrary& operator=(LoadedWebViewLibrary&& other) noexcept {
        if (this != &other) {
            reset();
            module_ = std::exchange(other.module_, nullptr);
            create_ = std::exchange(other.create_, nullptr);
            location_ = std::move(other.location_);
        }
        return *this;
    }
    LoadedWebViewLibrary(const LoadedWebViewLibrary&) = delete;
    LoadedWebViewLibrary& operator=(const LoadedWebViewLibrary&) = delete;
    ~LoadedWebViewLibrary() { reset(); }

    HMODULE module() const { return module_; }
    // The runtime's environment-creation export (kCreateEnvironmentExport); null once moved from.
    webview2::CreateEnvironmentFunction create_environment() const { return create_; }
    const RuntimeLocation& location() const { return location_; }

  private:
    void reset() {
        if (module_ != nullptr) FreeLibrary(std::exchange(module_, nullptr));
        create_ = nullptr;
    }

    HMODULE module_ = nullptr;
    webview2::CreateEnvironmentFunction create_ = nullptr;
    RuntimeLocation location_;
};

// Chooses the runtime from read_runtime_sources() and loads its library by full path, its own
// dependencies searched for in its own folder and the system folder only. The error is a message
// for a normal user: no runtime (choose_web_view_runtime's words), or a library that would not load
// or lacks the export, named with Windows's reason.
Result<LoadedWebViewLibrary> load_web_view_library(RuntimePlaces places = RuntimePlaces::All);

// The same for a location already chosen (tests, and a caller that chose for itself).
Result<LoadedWebViewLibrary> load_web_view_library(const RuntimeLocation& location);

}  // namespace tw::platform::win32
