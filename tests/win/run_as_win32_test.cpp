// Who may change an uninstaller, asked of the real file system under Wine: the permissions the
// file-system seam reads, and the decision made from them. Wine keeps no permissions of its own
// for files (setting them succeeds and changes nothing): it describes every file and folder as
// the Wine user's, with full control for that user and SYSTEM. So under Wine every uninstaller
// lies where a non-administrator could change it, and the decision must say so.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "platform/win32/filesystem_win32.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#include "temp_folder.h"
#include "uninstall/run_as.h"
#include "win_files.h"

namespace tw {
namespace {

std::string this_user() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const platform::win32::UniqueHandle token(raw);
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = sizeof buffer;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, length, &length)) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return {};
    std::string sid = platform::win32::narrow(text);
    LocalFree(text);
    return sid;
}

TEST(RunAsWin32, PermissionsAndTheDecisionOnRealFolders) {
    platform::win32::Win32FileSystem files;
    testing::TempFolder temp;
    const std::string exe = temp.text() + "\\u.exe";
    testing::write_file(exe, "x");
    const std::string user = this_user();
    ASSERT_FALSE(user.empty());

    const auto read = files.security(temp.text());
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read.value().has_access_list);
    EXPECT_EQ(read.value().owner, user);
    bool user_full_control = false;
    for (const auto& entry : read.value().entries) {
        user_full_control |=
            entry.allow && entry.sid == user &&
            (entry.mask & platform::rights::kFullControl) == platform::rights::kFullControl;
    }
    EXPECT_TRUE(user_full_control);
    EXPECT_FALSE(files.security(temp.text() + "\\none").ok());

    // The file itself is judged first.
    EXPECT_EQ(uninstall::writable_by_non_administrators(exe, files), exe + " belongs to " + user);
    EXPECT_EQ(uninstall::reason_to_run_unelevated(false, "C:\\windows\\system32\\cmd.exe", files),
              "C:\\windows\\system32\\cmd.exe belongs to " + user);
}

}  // namespace
}  // namespace tw
