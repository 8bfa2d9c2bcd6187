// The native build's stand-ins for the tray library's system pieces: real files, and nothing
// for the parts that only Windows has.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/app_files.h"
#include "platform/autostart.h"
#include "platform/http.h"
#include "platform/main_thread.h"
#include "platform/message_box.h"
#include "platform/native_window.h"
#include "platform/random.h"
#include "platform/self_process.h"
#include "platform/tray.h"
#include "text/text.h"

namespace tw::platform {

namespace {

namespace fs = std::filesystem;

// Keeps no state of its own. The file-system calls take an error_code, so their failures come back
// as results and are not thrown.
class PosixAppFiles final : public AppFiles {
  public:
    std::optional<std::string> roaming_app_data() override {
        // A variable that is set but empty counts as unset. Without XDG_CONFIG_HOME, a HOME of
        // "/home/me" gives "/home/me/.config".
        if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) return config;
        if (const char* home = std::getenv("HOME"); home && *home) {
            return std::string(home) + "/.config";
        }
        return std::nullopt;
    }
    std::optional<std::string> current_directory() override {
        std::error_code error;
        const fs::path current = fs::current_path(error);
        if (error) return std::nullopt;
        return current.string();
    }
    bool exists(std::string_view path) override {
        std::error_code error;
        (void)fs::status(fs::path(path), error);
        // A path that cannot be examined, for instance for lack of permission, is reported as
        // absent.
        return !error && fs::exists(fs::path(path), error);
    }
    Result<std::string> read_text(std::string_view path, std::size_t max_bytes) override {
        std::error_code error;
        // Checked before opening, because a stream can open a directory on Linux and then read
        // nothing, which would pass for an empty file.
        if (fs::is_directory(fs::path(path), error)) return Error{"Is a directory (os error 21)"};
        std::ifstream in{std::string(path), std::ios::binary};
        if (!in) return Error{"cannot open " + std::string(path)};
        std::string text;
        char buffer[16384];
        // The last, short block makes read() fail but still leaves its bytes counted in gcount().
        // A file of 20000 bytes arrives as 16384 and then 3616; the next round counts 0 and ends
        // the loop.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            text.append(buffer, static_cast<std::size_t>(in.gcount()));
            // Tested after each block, so an oversized file is given up at most one block past the
            // limit. Exactly `max_bytes` is still accepted.
            if (text.size() > max_bytes) return Error{file_too_large_reason(max_bytes)};
        }
        // The conversion serves only as a test of validity; its result is dropped and the original
        // bytes are returned.
        if (!text::utf8_to_utf16(text)) return Error{"stream did not contain valid UTF-8"};
        return text;
    }
    std::optional<Error> create_folders(std::string_view folder) override {
        std::error_code error;
        // A folder that is already there is no error.
        fs::create_directories(fs::path(folder), error);
        if (error) return Error{error.message()};
        return std::nullopt;
    }
    // Writes the content to a new file beside the target, flushes it and renames it over the
    // target. Until the rename the old content stays untouched, so a failure at an earlier step
    // loses nothing.
    std::optional<Error> replace_file(std::string_view path, std::string_view bytes) override {
        const fs::path target(path);
        Result<std::string> random = secure_random_bytes(kTemporaryNameRandomBytes);
        if (!random) return Error{random.error()};
        // The same folder keeps both names on one file system, which rename() needs.
        const fs::path temporary =
            target.parent_path() / temporary_file_name(target.filename().string(), random.value());
        // A new name only: nothing planted under it is followed.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0) return Error{"cannot create " + temporary.string()};
        std::string_view rest = bytes;
        bool written = true;
        while (!rest.empty()) {
            // write() may take fewer bytes than offered, so the loop drops what was taken and
            // offers the rest.
            const ssize_t count = ::write(fd, rest.data(), rest.size());
            if (count <= 0) {
                written = false;
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(count));
        }
        // The flush comes before the rename; otherwise a crash could leave the target's name on
        // content that never reached the disk.
        written = ::fsync(fd) == 0 && written;
        ::close(fd);
        if (!written) {
            std::remove(temporary.c_str());
            return Error{"cannot write " + temporary.string()};
        }
        std::error_code error;
        // Replaces an existing target in one step, so a reader opening the path finds either the
        // old content or the new.
        fs::rename(temporary, target, error);
        if (error) {
            std::remove(temporary.c_str());
            return Error{error.message()};
        }
        return std::nullopt;
    }
};

class NoAutostart final : public Autostart {
  public:
    std::optional<Error> enable() override { return Error{"no logon entries on this system"}; }
    // Succeeds, since with no logon entries there is nothing to remove; only enable() has to fail.
    std::optional<Error> disable() override { return std::nullopt; }
    bool is_enabled() override { return false; }
};

class NoNativeWindows final : public NativeWindows {
  public:
    bool set_alpha(NativeHandle, std::uint8_t) override { return false; }
    void restore_and_raise(NativeHandle) override {}
    void hide(NativeHandle) override {}
};

// Errors come out here too, because the inherited show_error() calls show_information(). The
// inherited ask() prints nothing and answers false.
class StderrMessageBoxes final : public MessageBoxes {
  public:
    void show_information(const std::string& title, const std::string& text) override {
        std::cerr << title << "\n" << text << "\n";
    }
};

class NoHttps final : public HttpsClient {
  public:
    Result<std::string> get(std::string_view url, std::size_t) override {
        // The address is checked first, so a wrong scheme gets its own error even though no
        // request could be made.
        if (!is_https_url(url)) return Error{"refusing a non-HTTPS address: " + std::string(url)};
        return Error{"HTTPS is not available in this build"};
    }
};

}  // namespace

AppFiles& system_app_files() {
    // Built on the first call and shared by all callers, who do not own it.
    static PosixAppFiles files;
    return files;
}

std::unique_ptr<Autostart> make_logon_task_autostart(const std::string&,
                                                     const std::optional<std::string>&) {
    return std::make_unique<NoAutostart>();
}

std::string logon_command(const std::string& executable) {
    // The quotes keep a path with spaces together as one word.
    return "\"" + executable + "\"";
}

NativeWindows& system_native_windows() {
    static NoNativeWindows windows;
    return windows;
}

MessageBoxes& system_message_boxes() {
    static StderrMessageBoxes boxes;
    return boxes;
}

HttpsClient& system_https_client() {
    static NoHttps client;
    return client;
}

std::unique_ptr<HttpsClient> make_https_client() {
    return std::make_unique<NoHttps>();
}

std::unique_ptr<TrayFacility> make_system_tray() {
    // Callers must be ready for null.
    return nullptr;
}
std::unique_ptr<MainThread> make_main_thread() {
    return nullptr;
}

std::optional<std::string> own_executable_path() {
    std::error_code error;
    // The link is kept by the Linux kernel; where it cannot be read, the path is unknown.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self.string();
}

void end_process_now(int status) {
    // Ends at once, without running the destructors of static objects or the functions registered
    // with atexit().
    std::_Exit(status);
}

std::optional<Error> start_detached(const std::string& program, const std::vector<std::string>&) {
    return Error{"cannot start " + program + " in this build"};
}

std::optional<Error> start_and_await_ready(const std::string& program,
                                           const std::vector<std::string>&, const std::string&,
                                           std::chrono::milliseconds) {
    return Error{"cannot start " + program + " in this build"};
}

}  // namespace tw::platform
