/*
 * Pins how a program's entry is turned into a folder that may be measured, using an in-memory file
 * system. The install location is tried first, stripped of blanks and quotes; if it is empty,
 * missing or refused, the program path is cut out of the uninstall command, its file name must
 * look like an uninstaller, and its parent folder faces the same guards. The guards work on
 * normalized text and on the target of links. The folder key at the end turns different spellings
 * of one folder into the same string, so that they can be recognised as one.
 */
#include <gtest/gtest.h>

#include "memory_files.h"
#include "size/folders.h"

namespace tw::size {
namespace {

using testing::MemoryFileSystem;

// Every folder of the guard table exists, so each case reaches the text rules.
TEST(SizeGuards, FolderTable) {
    // Rows come in near pairs that fix where a rule ends. D:\Games has one name below the drive
    // and is refused, D:\Games\Title has two and passes. Windowsy, Temples and SteamTools pass
    // although Windows, Temp and Steam do not, so a plain prefix match would break them. System
    // folders are bound to drive C:, while profiles are refused on D: too.
    struct Case {
        const char* folder;
        bool allowed;
    } cases[] = {
        // ordinary program folders, also written with a trailing separator
        {"C:\\Program Files\\App", true},
        {"C:\\Program Files\\App\\", true},
        {"C:\\Program Files (x86)\\Vendor\\App", true},
        {"D:\\Tools\\App", true},
        // the system folders of drive C:, whatever the letter case; not on other drives
        {"C:\\Program Files", false},
        {"c:\\PROGRAM FILES (X86)", false},
        {"C:\\Windows", false},
        {"C:\\Windows\\System32", false},
        {"C:\\ProgramData", false},
        {"C:\\Users", false},
        {"D:\\Windows\\System32", true},
        // what belongs to many programs or to the user: anything in the Windows folder, a
        // profile, AppData and its Roaming, Local and LocalLow folders
        {"C:\\Windows\\WinSxS", false},
        {"C:\\Windows\\Microsoft.NET\\Framework64", false},
        {"C:\\Users\\Someone", false},
        {"D:\\Users\\Someone", false},
        {"C:\\Users\\Someone\\AppData", false},
        {"C:\\Users\\Someone\\AppData\\Roaming", false},
        {"C:\\Users\\Someone\\AppData\\Local", false},
        {"C:\\Users\\Someone\\AppData\\LocalLow", false},
        {"C:\\Users\\Someone\\AppData\\Local\\Programs\\App", true},
        {"C:\\Users\\Someone\\AppData\\Roaming\\App", true},
        {"C:\\Users\\Someone\\Games", true},
        {"C:\\Windowsy\\App", true},
        // fewer than two names below the drive
        {"D:\\Games", false},
        {"D:\\Games\\Title", true},
        {"C:\\", false},
        // temporary folders anywhere below the drive
        {"D:\\Temp\\App", false},
        {"D:\\Work\\tmp\\App", false},
        {"C:\\Users\\Someone\\AppData\\Local\\Temp\\Setup", false},
        {"C:\\Users\\Someone\\AppData\\Local\\Temporary Files\\App", false},
        {"D:\\Temples\\App", true},
        // game stores and launchers
        {"D:\\Steam\\steamapps\\common\\Title", true},
        {"D:\\Steam\\steamapps\\common", false},
        {"D:\\Steam\\steamapps", false},
        {"C:\\Program Files (x86)\\Steam", false},
        {"C:\\Program Files (x86)\\Steam\\config", false},
        {"D:\\Games\\Epic Games", false},
        {"E:\\GOG Galaxy\\Games", false},
        {"E:\\GOG Galaxy\\Games\\Title", true},
        {"C:\\Program Files\\Common Files", false},
        {"C:\\Program Files\\Ubisoft Game Launcher", false},
        {"D:\\Stuff\\Steam Library", false},
        {"D:\\Stuff\\SteamTools", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // A new file system for each row, so no folder from an earlier row can influence the
        // result.
        MemoryFileSystem fs;
        fs.folder(c.folder);
        EXPECT_EQ(is_probe_folder_allowed(fs, c.folder), c.allowed);
    }
}

TEST(SizeGuards, RefusesWhatIsNoFolderAndJudgesLinksByTheirTarget) {
    MemoryFileSystem fs;
    fs.folder("C:\\Program Files\\App");
    fs.file("C:\\Program Files\\App\\app.exe", 10);
    fs.folder("C:\\Users\\Someone\\AppData\\Local\\Temp\\Unpacked");
    // All three link names have two parts below the drive and would pass as text. Only their
    // targets differ, so the answers show that the target is judged.
    fs.link("D:\\Apps\\Fine", "C:\\Program Files\\App");
    fs.link("D:\\Apps\\Scratch", "C:\\Users\\Someone\\AppData\\Local\\Temp\\Unpacked");
    fs.link("D:\\Apps\\Root", "C:\\Program Files");

    // This path passes the text rules; it is refused because nothing exists there. The next one
    // exists but is a file.
    EXPECT_FALSE(is_probe_folder_allowed(fs, "C:\\Program Files\\Missing"));
    EXPECT_FALSE(is_probe_folder_allowed(fs, "C:\\Program Files\\App\\app.exe"));
    EXPECT_TRUE(is_probe_folder_allowed(fs, "D:\\Apps\\Fine"));
    EXPECT_FALSE(is_probe_folder_allowed(fs, "D:\\Apps\\Scratch"));
    EXPECT_FALSE(is_probe_folder_allowed(fs, "D:\\Apps\\Root"));
}

TEST(SizeGuards, GuardPathDropsOneMarkerAndTrailingSeparators) {
    // The display form keeps the letter case and loses the marker and the whole run of mixed
    // separators at the end. The normalized form is lower-cased as well.
    EXPECT_EQ(guard_path("\\\\?\\C:\\Program Files\\App\\\\/").display, "C:\\Program Files\\App");
    EXPECT_EQ(guard_path("\\\\?\\C:\\Program Files\\App").normalized, "c:\\program files\\app");
    EXPECT_EQ(guard_path("\\\\?\\UNC\\Server\\Share\\App").normalized, "unc\\server\\share\\app");
}

TEST(SizeGuards, NetworkPathsCountNamesBelowTheShare) {
    // Server and share take the place of the drive, so App is just one name below them. In the
    // last case the volume name counts as the drive and two names remain.
    EXPECT_FALSE(has_two_components("UNC\\server\\share\\App"));
    EXPECT_TRUE(has_two_components("UNC\\server\\share\\Vendor\\App"));
    EXPECT_TRUE(has_two_components("Volume{1234}\\Vendor\\App"));
}

TEST(SizeGuards, LauncherRootOnBareNames) {
    EXPECT_TRUE(is_launcher_root("steam"));
    EXPECT_TRUE(is_launcher_root("d:\\battle.net"));
    // A title below steamapps\common is a program's own folder, even with a launcher's name
    // earlier in the path.
    EXPECT_FALSE(is_launcher_root("d:\\battle.net\\steamapps\\common\\x"));
    EXPECT_FALSE(is_launcher_root("steam\\games"));  // the drive segment never counts as steam
}

TEST(SizeGuards, UninstallerNames) {
    // Three forms are accepted in any letter case: "uninstall" even in the middle of a name and
    // with any extension, the exact name uninst.exe, and unins followed by digits with or without
    // .exe.
    for (const char* name : {"uninstall.exe", "Uninstall Kodiak.exe", "UNINST.EXE", "unins000.exe",
                             "unins001", "Unins12.EXE", "myuninstaller.bat"}) {
        EXPECT_TRUE(is_uninstaller_name(name)) << name;
    }
    // Near misses: unins needs at least one digit and nothing but digits, uninst counts only with
    // .exe, and a further extension after .exe spoils the match. An empty name must simply give
    // false.
    for (const char* name : {"setup.exe", "unins.exe", "unins", "unins0a.exe", "uninst.bat",
                             "unins000.exe.bak", "msiexec.exe", ""}) {
        EXPECT_FALSE(is_uninstaller_name(name)) << name;
    }
}

TEST(SizeGuards, ProgramPathOfACommand) {
    // A quoted command ends at its closing quote, and without one there is no path. An unquoted
    // one is cut after a known extension, so the blank in Program Files does no harm; .exe is
    // tried before .cmd and .com, and .bat before .com. With no extension found, the path ends at
    // the first white space. The ideographic space takes several bytes in UTF-8, so a test of
    // single bytes would miss it.
    struct Case {
        const char* command;
        std::optional<std::string> path;
    } cases[] = {
        {"\"C:\\Program Files\\App\\unins000.exe\" /SILENT",
         "C:\\Program Files\\App\\unins000.exe"},
        {"\"C:\\Program Files\\App\\unins000.exe /SILENT", std::nullopt},
        {"C:\\Program Files\\App\\Uninstall.EXE /S", "C:\\Program Files\\App\\Uninstall.EXE"},
        // the first extension of the list wins, even when a later one comes earlier
        {"C:\\Tools.com\\App\\remove.cmd x.exe", "C:\\Tools.com\\App\\remove.cmd x.exe"},
        {"C:\\Apps\\un.bat\\x.com", "C:\\Apps\\un.bat"},
        {"C:\\Apps\\uninstall\tnow", "C:\\Apps\\uninstall"},
        {"C:\\Apps\\uninstall\u3000now", "C:\\Apps\\uninstall"},  // ideographic space
        {"C:\\Apps\\uninstall", "C:\\Apps\\uninstall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(command_program_path(c.command), c.path);
    }
}

class SizeFolderForItem : public ::testing::Test {
  protected:
    // Both folders pass the guards, so when a test gets App and not Other, the order of the choice
    // decided it.
    SizeFolderForItem() {
        fs.folder("C:\\Program Files\\App");
        fs.folder("C:\\Program Files\\Other");
    }
    // Runs the whole choice for one item. The id is a constant because it plays no part in finding
    // the folder.
    std::optional<std::string> folder(std::optional<std::string> location,
                                      std::optional<std::string> command) {
        return folder_for_item(fs, SizeProbeItem{"id", std::move(location), std::move(command)});
    }
    MemoryFileSystem fs;
};

TEST_F(SizeFolderForItem, InstallLocationComesFirstAndIsReturnedAsWritten) {
    // Both candidates are usable, so this shows precedence. The trailing separator survives,
    // because normalizing serves the guards and not the result.
    EXPECT_EQ(folder("C:\\Program Files\\App\\", "\"C:\\Program Files\\Other\\uninstall.exe\""),
              "C:\\Program Files\\App\\");
    // Quotes need not be balanced: two in front and one behind are all removed. In the next case
    // the blanks inside the quotes go too.
    EXPECT_EQ(folder("  \"\"C:\\Program Files\\App\"  ", std::nullopt), "C:\\Program Files\\App");
    EXPECT_EQ(folder("\" C:\\program files\\app \"", std::nullopt), "C:\\program files\\app");
}

TEST_F(SizeFolderForItem, FallsBackToTheUninstallersFolder) {
    // The uninstaller file is never added to the file system. Its folder has to exist, the program
    // itself does not.
    const std::string quoted = "\"C:\\Program Files\\App\\unins000.exe\" /SILENT";
    EXPECT_EQ(folder(std::nullopt, quoted), "C:\\Program Files\\App");
    // Blanks alone, or quotes alone, leave nothing after trimming and count as no install
    // location.
    EXPECT_EQ(folder("   ", quoted), "C:\\Program Files\\App");
    EXPECT_EQ(folder("\"\"", quoted), "C:\\Program Files\\App");
    EXPECT_EQ(folder("C:\\Program Files\\Missing", quoted), "C:\\Program Files\\App");
    // refused install location, allowed uninstaller folder
    EXPECT_EQ(folder("C:\\Program Files", quoted), "C:\\Program Files\\App");
    EXPECT_EQ(folder(std::nullopt, "C:\\Program Files\\App\\uninstall.exe /remove"),
              "C:\\Program Files\\App");
    EXPECT_EQ(folder(std::nullopt, "C:/Program Files/App/uninstall.exe"), "C:/Program Files/App");
}

TEST_F(SizeFolderForItem, NoFolder) {
    EXPECT_EQ(folder(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(folder(std::nullopt, " \t "), std::nullopt);
    // The folder would be allowed, but setup.exe is no uninstaller name, so it says nothing about
    // where the program lives.
    EXPECT_EQ(folder(std::nullopt, "C:\\Program Files\\App\\setup.exe /remove"), std::nullopt);
    EXPECT_EQ(folder(std::nullopt, "\"C:\\Program Files\\App\\unins000.exe /SILENT"), std::nullopt);
    EXPECT_EQ(folder(std::nullopt, "MsiExec.exe /I{6F2C7E91-3B5A-4D8E-9C41-2A7B5D0E8F13}"),
              std::nullopt);
    // A bare file name has no parent folder, and the next command leaves only a root without a
    // drive. Neither may be completed from the current folder.
    EXPECT_EQ(folder(std::nullopt, "uninstall.exe /S"), std::nullopt);
    EXPECT_EQ(folder(std::nullopt, "\\uninstall.exe"), std::nullopt);
    EXPECT_EQ(folder(std::nullopt, "C:\\Program Files\\Gone\\uninstall.exe"), std::nullopt);
    // the uninstaller's folder passes the same guards
    EXPECT_EQ(folder(std::nullopt, "\"C:\\Program Files\\uninstall.exe\""), std::nullopt);
}

TEST_F(SizeFolderForItem, ABareDriveIsItsRootNotItsCurrentFolder) {
    fs.folder("C:\\");
    EXPECT_EQ(folder(std::nullopt, "C:\\uninstall.exe"), std::nullopt);
}

TEST(SizeFolderKey, SameFolderSameKey) {
    MemoryFileSystem fs;
    fs.folder("C:\\Program Files\\App");
    fs.link("D:\\Junction", "C:\\Program Files\\App");
    const std::string key = folder_key(fs, "C:\\Program Files\\App");
    // The key is the final path in lower case, so a link gets the key of its target.
    EXPECT_EQ(key, "c:\\program files\\app");
    for (const char* spelling : {"C:\\Program Files\\App\\", "c:\\PROGRAM FILES\\app",
                                 "C:/Program Files/App", "D:\\Junction", "d:\\junction\\"}) {
        EXPECT_EQ(folder_key(fs, spelling), key) << spelling;
    }
    EXPECT_NE(folder_key(fs, "C:\\Program Files\\Other"), key);
    // without a final path the folder itself is the key, with every marker removed
    EXPECT_EQ(folder_key(fs, "\\\\?\\\\\\?\\E:\\Gone\\"), "e:\\gone");
    // Nothing is left once the separators are stripped, so the key is empty.
    EXPECT_EQ(folder_key(fs, "\\"), "");
}

}  // namespace
}  // namespace tw::size
