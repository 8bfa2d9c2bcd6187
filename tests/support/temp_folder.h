// A fresh folder under the system's temporary folder, removed with everything in it afterwards.
// Works natively and under Wine (std::filesystem uses the wide Win32 calls there).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace tw::testing {

class TempFolder {
  public:
    explicit TempFolder(const std::string& stem = "tidewick-test-") {
        static std::atomic<int> serial{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() /
                (stem + std::to_string(stamp) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    // The path as UTF-8 text, in the platform's own spelling.
    std::string text() const { return as_text(path_); }
    std::string sub(const std::string& name) const { return as_text(path_ / name); }

  private:
    static std::string as_text(const std::filesystem::path& p) {
        const auto u8 = p.u8string();
        return std::string(u8.begin(), u8.end());
    }
    std::filesystem::path path_;
};

}  // namespace tw::testing
