// Whose rights an uninstaller gets, and what a machine-wide command may take from the
// environment: the decision over permission tables, and the launches it leads to.
#include <gtest/gtest.h>

#include "fake_launcher.h"
#include "uninstall/run_as.h"
#include "uninstall/system_variables.h"
#include "uninstall/uninstall.h"

namespace tw::uninstall {
namespace {

using platform::AccessEntry;
using platform::FolderSecurity;
using platform::RunAs;
using testing::FakeLauncher;
namespace rights = platform::rights;
namespace sids = platform::sids;

// The expected reasons spell out the raw identifier, as in "lets S-1-5-11 change it", so a change
// to this value must be repeated in those texts.
constexpr const char* kAuthenticatedUsers = "S-1-5-11";
// An ordinary account's identifier: the S-1-5-21 prefix, three numbers for the machine or domain,
// then the account's own number. It serves both as an owner and as the holder of an entry.
constexpr const char* kSomeUser = "S-1-5-21-1-2-3-1001";

// Starts from the administrators-only permissions, so the added entry and the owner are what a
// case varies. In the entries passed here, the second value is true for granting and false for
// refusing, and the last is true where rights are inherited by what the folder holds.
FolderSecurity admins_plus(AccessEntry extra, const char* owner = sids::kAdministrators) {
    FolderSecurity s = FakeLauncher::administrators_only();
    s.owner = owner;
    s.entries.push_back(std::move(extra));
    return s;
}

// Which folder on the way to C:\Program Files\App\unins000.exe lets others in, and how.
TEST(UninstallRunAs, WhoCouldChangeTheUninstaller) {
    // This path gives four places to judge: C:\, C:\Program Files, C:\Program Files\App and the
    // file itself. The keys of the security tables must match these spellings exactly, with a
    // trailing backslash on the root only.
    const std::string exe = "C:\\Program Files\\App\\unins000.exe";
    // The same right weighs differently by position. kAddFile on C:\Program Files\App gives a
    // reason, because a library could be planted beside the program, but on C:\Program Files it
    // gives none. kDelete counts on C:\Program Files and not on C:\, which cannot be deleted or
    // renamed.
    const struct {
        const char* label;
        // A Result per place lets a case supply a failed read instead of permissions. A place left
        // out adds no reason, as the first case shows with an empty table.
        std::map<std::string, Result<FolderSecurity>> security;
        std::optional<std::string> reason;
    } cases[] = {
        {"administrators, SYSTEM and the installer service only", {}, std::nullopt},
        {"CREATOR OWNER's inherited full control, the installer service's own",
         {{"C:\\Program Files\\App",
           admins_plus({sids::kCreatorOwner, true, rights::kFullControl, true})},
          {"C:\\Program Files",
           admins_plus({sids::kTrustedInstaller, true, rights::kFullControl, false},
                       sids::kTrustedInstaller)}},
         std::nullopt},
        {"users may add files beside it (a library it loads)",
         {{"C:\\Program Files\\App", admins_plus({sids::kUsers, true, rights::kAddFile, false})}},
         "C:\\Program Files\\App lets S-1-5-32-545 change it"},
        {"users' write rights passed on to the files it holds",
         {{"C:\\Program Files\\App",
           admins_plus({kAuthenticatedUsers, true, rights::kGenericWrite, true})}},
         "C:\\Program Files\\App lets S-1-5-11 change it"},
        {"the folder belongs to a user",
         {{"C:\\Program Files\\App", admins_plus({sids::kUsers, false, 0, false}, kSomeUser)}},
         "C:\\Program Files\\App belongs to S-1-5-21-1-2-3-1001"},
        {"the file itself is writable",
         {{exe, admins_plus({sids::kUsers, true, rights::kAddFile, false})}},
         exe + " lets S-1-5-32-545 change it"},
        {"a refusing entry grants nothing",
         {{"C:\\Program Files\\App",
           admins_plus({sids::kUsers, false, rights::kFullControl, false})}},
         std::nullopt},
        {"adding folders to a folder above replaces nothing",
         {{"C:\\Program Files", admins_plus({kAuthenticatedUsers, true,
                                             rights::kAddSubfolder | rights::kAddFile, false})},
          {"C:\\", admins_plus({kAuthenticatedUsers, true, rights::kAddSubfolder, false})}},
         std::nullopt},
        {"deleting what a folder above holds replaces the folder below",
         {{"C:\\Program Files", admins_plus({sids::kUsers, true, rights::kDeleteChild, false})}},
         "C:\\Program Files lets S-1-5-32-545 change it"},
        {"renaming a folder above",
         {{"C:\\Program Files", admins_plus({sids::kUsers, true, rights::kDelete, false})}},
         "C:\\Program Files lets S-1-5-32-545 change it"},
        {"deleting the drive's root is impossible",
         {{"C:\\", admins_plus({sids::kUsers, true, rights::kDelete, false})}},
         std::nullopt},
        {"changing the root's permissions",
         {{"C:\\", admins_plus({sids::kUsers, true, rights::kWriteDac, false})}},
         "C:\\ lets S-1-5-32-545 change it"},
        {"a folder above with no access list",
         {{"C:\\Program Files",
           [] {
               FolderSecurity s = FakeLauncher::administrators_only();
               // Windows treats an object without an access list as open to everyone, which
               // differs from an empty list that grants nothing. The administrators' entries stay
               // in place here, so the flag alone has to produce the reason.
               s.has_access_list = false;
               return s;
           }()}},
         "C:\\Program Files has no access list"},
        {"permissions that cannot be read count against it",
         {{"C:\\Program Files\\App", Error{"access denied"}}},
         "the permissions of C:\\Program Files\\App cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeLauncher launcher;
        // Assigning replaces the whole table, so a case is judged on its own entries and on
        // nothing the fake held before.
        launcher.security = c.security;
        EXPECT_EQ(writable_by_non_administrators(exe, launcher.files), c.reason);
    }
}

TEST(UninstallRunAs, TheHiveTheRealPlaceAndBareNames) {
    FakeLauncher launcher;
    // insert_or_assign adds to the table without needing a default-constructed Result, which
    // operator[] would. The user both owns this folder and has full control of it; the reason
    // expected below names the ownership.
    launcher.security.insert_or_assign(
        "C:\\Users\\ann\\AppData",
        admins_plus({kSomeUser, true, rights::kFullControl, false}, kSomeUser));
    // A junction from an administrators' folder into a user's: where it leads is judged.
    launcher.final_paths["C:\\Program Files\\Linked\\u.exe"] =
        "\\\\?\\C:\\Users\\ann\\AppData\\u.exe";
    launcher.final_paths["C:\\Program Files\\Share\\u.exe"] = "\\\\?\\UNC\\srv\\share\\u.exe";

    // No permissions are set against C:\Windows here, so the reason can come only from the first
    // argument, which marks a per-user entry.
    EXPECT_EQ(reason_to_run_unelevated(true, "C:\\Windows\\u.exe", launcher.files),
              "its entry is the signed-in user's own");
    // The reason names the folder the junction leads to, not C:\Program Files\Linked, so the final
    // path has replaced the given one before the folders are walked.
    EXPECT_EQ(reason_to_run_unelevated(false, "C:\\Program Files\\Linked\\u.exe", launcher.files),
              "C:\\Users\\ann\\AppData belongs to S-1-5-21-1-2-3-1001");
    EXPECT_EQ(reason_to_run_unelevated(false, "C:\\Program Files\\Share\\u.exe", launcher.files),
              "UNC\\srv\\share\\u.exe is not on a drive of this computer");
    // Forward slashes separate folders as well: this path is followed to its end and gives no
    // reason, instead of being rejected as one that cannot be followed.
    EXPECT_EQ(reason_to_run_unelevated(false, "C:/Program Files/App/u.exe", launcher.files),
              std::nullopt);
    // Without the system's final path, a path that climbs back is not judged from its text.
    EXPECT_EQ(
        reason_to_run_unelevated(false, "C:\\Program Files\\..\\Users\\u.exe", launcher.files),
        "C:\\Program Files\\..\\Users\\u.exe cannot be followed folder by folder");
    // The doubled backslash leaves an empty folder name between App and the file, and such a path
    // is refused just like one containing "..".
    EXPECT_EQ(reason_to_run_unelevated(false, "C:\\App\\\\u.exe", launcher.files),
              "C:\\App\\\\u.exe cannot be followed folder by folder");
    // The launcher finds a bare name in the system's folders first: the hive decides.
    EXPECT_EQ(reason_to_run_unelevated(false, "rundll32.exe", launcher.files), std::nullopt);
}

TEST(UninstallRunAs, MachineCommandsExpandOnlySystemFolders) {
    // Names match in any letter case, and one text may hold several. A single unknown name rejects
    // the whole text, even after a known one such as %ProgramFiles%. A lone percent sign stays as
    // written, while %% counts as a variable with an empty name and is refused.
    const struct {
        std::string text;
        std::string result;  // or the error
        bool ok = true;
    } cases[] = {
        {"%ProgramFiles%\\App\\u.exe", "C:\\Program Files\\App\\u.exe"},
        {"%PROGRAMFILES(X86)%\\App\\u.exe", "C:\\Program Files (x86)\\App\\u.exe"},
        {"%programw6432%\\a;%CommonProgramW6432%\\b",
         "C:\\Program Files\\a;C:\\Program "
         "Files\\Common Files\\b"},
        {"%CommonProgramFiles(x86)%", "C:\\Program Files (x86)\\Common Files"},
        {"%SystemRoot%\\x %windir%\\y", "C:\\Windows\\x C:\\Windows\\y"},
        {"%SystemDrive%\\Tools\\u.exe", "C:\\Tools\\u.exe"},
        {"%ALLUSERSPROFILE%\\a %ProgramData%\\b", "C:\\ProgramData\\a C:\\ProgramData\\b"},
        {"C:\\100%\\u.exe", "C:\\100%\\u.exe"},
        {"%USERPROFILE%\\u.exe",
         "its program part names %USERPROFILE%, which is not one of "
         "the system's folders",
         false},
        {"%ProgramFiles%\\%TEMP%\\u.exe",
         "its program part names %TEMP%, which is not one of "
         "the system's folders",
         false},
        {"%%\\u.exe", "its program part names %%, which is not one of the system's folders", false},
    };
    // The cases share this launcher, so its folders are altered only after the loop; done earlier,
    // that would break the %ProgramData%, %windir% and %SystemDrive% cases.
    FakeLauncher launcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = expand_system_variables(c.text, launcher);
        // This must stop the test on a mismatch, because the next line reads either the value or
        // the error according to c.ok, not according to what came back.
        ASSERT_EQ(static_cast<bool>(got), c.ok);
        EXPECT_EQ(c.ok ? got.value() : got.error(), c.result);
    }
    launcher.system_folders.erase(platform::SystemFolder::ProgramData);
    // %SystemDrive% is taken from the Windows folder: C:\Windows gives C:, but a network path has
    // no drive letter to give, so the variable ends in an error even though the folder is known.
    launcher.system_folders[platform::SystemFolder::Windows] = "\\\\srv\\win";
    EXPECT_EQ(expand_system_variables("%ProgramData%\\u.exe", launcher).error(),
              "the system does not say which folder %ProgramData% is");
    EXPECT_EQ(expand_system_variables("%SystemDrive%\\u.exe", launcher).error(),
              "the system does not say which folder %SystemDrive% is");
}

// Leaving uninstall empty describes an entry without a command. A Windows Installer removal then
// has its product code only in subkey, which becomes the last part of the id.
inventory::Program entry(const std::string& hive, std::optional<std::string> uninstall,
                         bool windows_installer = false, std::string subkey = "App") {
    inventory::Program p;
    p.hive = hive;
    // The hive keeps its suffix and also selects the key's path: "HKCU-WOW64" gives
    // HKCU-WOW64\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\App, while "HKCU"
    // goes straight from SOFTWARE to Microsoft.
    p.id = hive + (hive.ends_with("WOW64") ? "\\SOFTWARE\\WOW6432Node" : "\\SOFTWARE") +
           "\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + subkey;
    p.display_name = "App";
    p.uninstall_string = std::move(uninstall);
    p.windows_installer = windows_installer;
    return p;
}

// What is started, with whose rights, and whether the page is told so beforehand.
TEST(UninstallRunAs, LaunchesAndTheListAgree) {
    // The code reaches the launch by two routes: as the key name of an entry without a command,
    // and inside an MsiExec command whose key is just "App". Both must start msiexec.exe.
    const std::string code = "{A3E91D04-7C2B-4F6A-B851-0D9E4C27F6B5}";
    const struct {
        const char* label;
        inventory::Program program;
        std::string started;
        RunAs run_as;
    } cases[] = {
        {"a machine-wide entry in an administrators' folder",
         entry("HKLM", "\"C:\\Program Files\\App\\unins000.exe\""),
         "C:\\Program Files\\App\\unins000.exe", RunAs::ThisProcess},
        {"a per-user entry, whatever its folder", entry("HKCU", "C:\\Program Files\\App\\u.exe"),
         "C:\\Program Files\\App\\u.exe", RunAs::SignedInUser},
        {"a per-user entry of the 32-bit view",
         entry("HKCU-WOW64", "C:\\Program Files\\App\\u.exe"), "C:\\Program Files\\App\\u.exe",
         RunAs::SignedInUser},
        {"a machine-wide entry whose uninstaller users could replace",
         entry("HKLM-WOW64", "C:\\Open\\u.exe"), "C:\\Open\\u.exe", RunAs::SignedInUser},
        {"a machine-wide Windows Installer removal", entry("HKLM", std::nullopt, true, code),
         "msiexec.exe", RunAs::ThisProcess},
        {"a per-user Windows Installer removal", entry("HKCU", "MsiExec.exe /X" + code),
         "msiexec.exe", RunAs::SignedInUser},
        {"a per-user command expands the user's own variables",
         entry("HKCU", "%LOCALAPPDATA%\\App\\u.exe"), "C:\\Users\\ann\\AppData\\Local\\App\\u.exe",
         RunAs::SignedInUser},
        {"a machine-wide command expands system folders",
         entry("HKLM", "%ProgramFiles%\\App\\unins000.exe"), "C:\\Program Files\\App\\unins000.exe",
         RunAs::ThisProcess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeLauncher launcher;
        for (const char* file :
             {"C:\\Program Files\\App\\unins000.exe", "C:\\Program Files\\App\\u.exe",
              "C:\\Open\\u.exe", "C:\\Users\\ann\\AppData\\Local\\App\\u.exe"}) {
            launcher.add_file(file);
        }
        // Either right would do here, since this folder directly holds the uninstaller and also
        // lies on the way to it.
        launcher.security.insert_or_assign(
            "C:\\Open",
            admins_plus({sids::kUsers, true, rights::kAddFile | rights::kDelete, false}));
        launcher.environment["LOCALAPPDATA"] = "C:\\Users\\ann\\AppData\\Local";
        const bool expected = c.run_as == RunAs::SignedInUser;
        // The forecast is compared with the same expectation as the real launch below, so the two
        // cannot drift apart unnoticed. It is asked first, and the next check proves that asking
        // starts nothing.
        EXPECT_EQ(runs_unelevated(c.program, launcher.os), expected);
        EXPECT_TRUE(launcher.launches.empty());
        uninstall_program(c.program, launcher.os);
        // Indexing launches[0] below is valid only if something was started, so a wrong count has
        // to end the test here.
        ASSERT_EQ(launcher.launches.size(), 1u);
        EXPECT_EQ(launcher.launches[0].program, c.started);
        EXPECT_EQ(launcher.launches[0].run_as, c.run_as);
    }
}

// A machine-wide command never takes a path from a variable a user can set; the user's own
// command may. Nothing is started for the first, and the entry is kept.
TEST(UninstallRunAs, UserVariablesInMachineCommands) {
    FakeLauncher launcher;
    // The variable has a value and the file it leads to exists, so the refusal below can come only
    // from the rule about variables, not from a missing program.
    launcher.environment["EVIL"] = "C:\\Users\\ann\\x";
    launcher.add_file("C:\\Users\\ann\\x\\u.exe");
    const auto machine = uninstall_program(entry("HKLM", "%EVIL%\\u.exe"), launcher.os);
    // std::get throws when the outcome holds another type, so this check has to stop the test
    // first.
    ASSERT_TRUE(std::holds_alternative<Failed>(machine));
    EXPECT_EQ(std::get<Failed>(machine).message,
              "Uninstall command not understood (its program part names %EVIL%, which is not one "
              "of the system's folders), so its entry is kept: %EVIL%\\u.exe");
    // A refused command is never started, so it is not announced as running without elevation
    // either.
    EXPECT_FALSE(runs_unelevated(entry("HKLM", "%EVIL%\\u.exe"), launcher.os));
    EXPECT_TRUE(launcher.launches.empty());

    // The same command under the user's hive, on the same launcher. Its launch list is still empty
    // at this point, so the single launch counted next belongs to this call.
    uninstall_program(entry("HKCU", "%EVIL%\\u.exe"), launcher.os);
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(launcher.launches[0].program, "C:\\Users\\ann\\x\\u.exe");
    EXPECT_EQ(launcher.launches[0].run_as, RunAs::SignedInUser);
}

// An uninstaller that demands administrator rights is not given them; the user is told why.
TEST(UninstallRunAs, AnUninstallerDemandingRightsIsToldWhy) {
    FakeLauncher launcher;
    launcher.add_file("C:\\Users\\ann\\u.exe");
    // Nothing is set against this folder, so the machine-wide entry at the end starts with this
    // process's rights, and the same launch error gives the general "Failed to start uninstaller"
    // message. Only the start of that message is compared, which leaves the system's wording free
    // to vary.
    launcher.add_file("C:\\Program Files\\App\\u.exe");
    // Each launch fails with the same system error, so the differing messages below come from
    // whose rights the uninstaller was started with.
    launcher.on_launch = [](const platform::LaunchRequest&) { return FakeLauncher::os_error(740); };
    // An outcome other than Failed becomes a plain text, so the comparison fails readably instead
    // of std::get throwing.
    const auto describe = [](const UninstallOutcome& o) {
        return std::holds_alternative<Failed>(o) ? std::get<Failed>(o).message : "not failed";
    };
    EXPECT_EQ(describe(uninstall_program(entry("HKCU", "C:\\Users\\ann\\u.exe"), launcher.os)),
              "The uninstaller C:\\Users\\ann\\u.exe asks for administrator rights, which it is "
              "not given because its entry is the signed-in user's own");
    EXPECT_EQ(
        describe(uninstall_program(
            entry("HKCU", "MsiExec.exe /X{A3E91D04-7C2B-4F6A-B851-0D9E4C27F6B5}"), launcher.os)),
        "The uninstaller msiexec.exe asks for administrator rights, which it is not given "
        "because its entry is the signed-in user's own");
    // Started with this process's rights, the system's own words stand.
    EXPECT_EQ(
        describe(uninstall_program(entry("HKLM", "C:\\Program Files\\App\\u.exe"), launcher.os))
            .rfind("Failed to start uninstaller (C:\\Program Files\\App\\u.exe): ", 0),
        0u);
}

}  // namespace
}  // namespace tw::uninstall
