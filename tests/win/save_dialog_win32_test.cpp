// The system's save dialog for real (under Wine, on the Gui tests' display): shown with the
// suggested name and types, answered by the test as a user would, with Save and with Cancel.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/save_dialog.h"

namespace tw::platform {
namespace {

constexpr wchar_t kTitle[] = L"Export program list";

// Presses `button` in the dialog once it is shown; false when it never showed within 30 s.
std::thread press_when_shown(WORD button, std::atomic<bool>& found) {
    return std::thread([button, &found] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (HWND dialog = FindWindowW(nullptr, kTitle)) {
                found = true;
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

TEST(GuiSaveDialog, SaveAndCancel) {
    const std::vector<SaveFileType> types{{"CSV (comma-separated, UTF-8)", "csv"},
                                          {"JSON", "json"}};
    std::atomic<bool> found{false};
    auto presser = press_when_shown(IDOK, found);
    const auto saved = system_save_dialog().ask("Export program list",
                                                "tidewick-programs-PC-2026-12-15.csv", types);
    presser.join();
    ASSERT_TRUE(found) << "the save dialog did not show within 30 s";
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->type_index, 0u);
    const std::string suffix = "\\tidewick-programs-PC-2026-12-15.csv";
    ASSERT_GT(saved->path.size(), suffix.size());
    EXPECT_EQ(saved->path.substr(saved->path.size() - suffix.size()), suffix) << saved->path;

    found = false;
    presser = press_when_shown(IDCANCEL, found);
    const auto cancelled = system_save_dialog().ask("Export program list", "x.csv", types);
    presser.join();
    ASSERT_TRUE(found) << "the save dialog did not show within 30 s";
    EXPECT_FALSE(cancelled);
}

}  // namespace
}  // namespace tw::platform
