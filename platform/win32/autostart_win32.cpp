// The logon entry: a REG_SZ value under HKCU\...\Run holding the quoted executable path.
#include <windows.h>

#include "platform/autostart.h"
#include "platform/os_error.h"
#include "platform/self_process.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

using win32::widen;

class RunKey {
  public:
    explicit RunKey(REGSAM access) {
        status_ = RegCreateKeyExW(HKEY_CURRENT_USER, widen(kRunKeyPath).c_str(), 0, nullptr, 0,
                                  access, nullptr, &key_, nullptr);
    }
    ~RunKey() {
        if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
    }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;
    LSTATUS status() const { return status_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
    LSTATUS status_;
};

class RunKeyAutostart final : public Autostart {
  public:
    RunKeyAutostart(const std::string& name, std::optional<std::string> executable)
        : name_(widen(name)), executable_(std::move(executable)) {}

    std::optional<Error> enable() override {
        const std::optional<std::string> exe = executable_ ? executable_ : own_executable_path();
        if (!exe) return Error{"the program's own path cannot be read"};
        const std::wstring data = widen(run_key_command(*exe));
        RunKey key(KEY_SET_VALUE);
        if (key.status() != ERROR_SUCCESS) return Error{format_os_error(key.status())};
        const LSTATUS status = RegSetValueExW(
            key.get(), name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) return Error{format_os_error(status)};
        return std::nullopt;
    }

    std::optional<Error> disable() override {
        RunKey key(KEY_SET_VALUE);
        if (key.status() != ERROR_SUCCESS) return Error{format_os_error(key.status())};
        const LSTATUS status = RegDeleteValueW(key.get(), name_.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            return Error{format_os_error(status)};
        }
        return std::nullopt;
    }

    bool is_enabled() override {
        RunKey key(KEY_QUERY_VALUE);
        if (key.status() != ERROR_SUCCESS) return false;
        return RegQueryValueExW(key.get(), name_.c_str(), nullptr, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS;
    }

  private:
    std::wstring name_;
    std::optional<std::string> executable_;
};

}  // namespace

std::unique_ptr<Autostart> make_run_key_autostart(const std::string& value_name,
                                                  const std::optional<std::string>& executable) {
    return std::make_unique<RunKeyAutostart>(value_name, executable);
}

std::string run_key_command(const std::string& executable) {
    return "\"" + executable + "\"";
}

}  // namespace tw::platform
