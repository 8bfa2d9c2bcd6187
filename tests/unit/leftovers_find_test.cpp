// The leftover scan on an in-memory machine: the deny-list's cases, name matching, what the
// finder proposes (and with which reason and confidence), and the snapshot's file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "leftovers/deny_list.h"
#include "leftovers/finder.h"
#include "leftovers/snapshot.h"
#include "memory_files.h"
#include "memory_private_files.h"
#include "memory_registry.h"
#include "sillwork_doubles.h"

namespace tw::leftovers {
namespace {

using platform::RootKey;
using testing::MemoryFileSystem;
using testing::MemoryRegistry;

// Times count in units of 100 nanoseconds, as Windows file times do, so ten million of them make a
// second.
constexpr std::uint64_t kSecond = 10000000ULL;
constexpr std::uint64_t kStarted = 133500000000000000ULL;
constexpr std::uint64_t kEnded = kStarted + 30 * kSecond;
// One day before the uninstall began. Files stamped with this are older than the uninstall and do
// not count as saved by the user since.
constexpr std::uint64_t kInstalled = kStarted - 86400 * kSecond;

// A whole machine with one signed-in user, ann. Several places lie inside others, such as the
// common Start menu inside ProgramData and Temp inside Local, so a place has to be protected from
// the removal of any folder that holds it.
platform::KnownPlaces places() {
    platform::KnownPlaces p;
    p.windows = "C:\\Windows";
    p.program_files = "C:\\Program Files";
    p.program_files_x86 = "C:\\Program Files (x86)";
    p.program_data = "C:\\ProgramData";
    p.users = "C:\\Users";
    p.public_profile = "C:\\Users\\Public";
    p.common_start_menu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
    p.common_programs = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    p.common_desktop = "C:\\Users\\Public\\Desktop";
    p.common_documents = "C:\\Users\\Public\\Documents";
    p.system_temp = "C:\\Windows\\Temp";
    p.profile = "C:\\Users\\ann";
    p.roaming_app_data = "C:\\Users\\ann\\AppData\\Roaming";
    p.local_app_data = "C:\\Users\\ann\\AppData\\Local";
    p.local_low_app_data = "C:\\Users\\ann\\AppData\\LocalLow";
    p.start_menu = "C:\\Users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu";
    p.programs = "C:\\Users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    p.desktop = "C:\\Users\\ann\\Desktop";
    p.documents = "C:\\Users\\ann\\Documents";
    p.downloads = "C:\\Users\\ann\\Downloads";
    p.pictures = "C:\\Users\\ann\\Pictures";
    p.music = "C:\\Users\\ann\\Music";
    p.videos = "C:\\Users\\ann\\Videos";
    p.temp = "C:\\Users\\ann\\AppData\\Local\\Temp";
    return p;
}

// Describes another installed program with just the fields the scan's tests need. The folder and
// uninstaller are optional because a registry entry may lack either.
inventory::Program other(std::string id, std::string name, std::string publisher,
                         std::optional<std::string> folder,
                         std::optional<std::string> uninstaller = std::nullopt) {
    inventory::Program p;
    p.id = std::move(id);
    p.display_name = std::move(name);
    p.publisher = std::move(publisher);
    p.install_location = std::move(folder);
    p.uninstall_string = std::move(uninstaller);
    return p;
}

TEST(LeftoverNames, CaseSpacesAndPunctuationDoNotMakeAnotherName) {
    EXPECT_EQ(normalise_name("Kodiak Tunes"), "kodiaktunes");
    EXPECT_EQ(normalise_name("KODIAK-TUNES"), "kodiaktunes");
    EXPECT_EQ(normalise_name("Kodiak_Tunes\u2122"), "kodiaktunes");
    // The dash here is a Unicode en dash, and it must vanish just as the ASCII hyphen and
    // underscore do.
    EXPECT_EQ(normalise_name("Kodiak \u2013 Tunes"), "kodiaktunes");
    // Lower-casing reaches beyond ASCII, the accent is kept, and digits count as part of the name.
    EXPECT_EQ(normalise_name("\u00C9clair 2"), "\u00E9clair2");
    // Different letters stay different: no partial or fuzzy match.
    EXPECT_NE(normalise_name("Kodiak Tune"), normalise_name("Kodiak Tunes"));
    EXPECT_NE(normalise_name("Kodiak"), normalise_name("Kodiak Tunes"));
}

TEST(LeftoverDenyList, EveryProtectedPlaceIsRefusedWhateverItsSpelling) {
    // The list is built from three sources: the known places, the profile folders of other users,
    // and the other installed programs. The first program's uninstaller lies outside its install
    // folder, so that second folder has to be found from the command line.
    const DenyList deny = build_deny_list(
        places(), {"C:\\Users\\bob"},
        {other("HKLM\\Git", "Gitwhistle Repo Viewer", "Ostrander Devworks",
               "C:\\Program Files\\Ostrander\\Gitwhistle",
               "\"C:\\Program Files\\Shared Uninstall\\gw-uninstall.exe\" /x"),
         // An entry that names Program Files itself protects nothing more than it is.
         other("HKLM\\Bad", "Tallowmere Tool", "Tallowmere", "C:\\Program Files")});
    struct Case {
        const char* path;
        bool refused;
    };
    // Two strengths of protection show up here. ProgramData is refused itself, but a program's
    // folder inside it may be proposed; Windows and Documents are refused together with everything
    // below them. AppData is not in the known places at all, yet it is refused because it holds
    // Roaming, Local and LocalLow.
    const Case cases[] = {
        {"C:\\", true},
        {"C:", true},
        {"Kodiak Tunes", true},  // not a full path
        {"C:\\Windows", true},
        {"C:\\Windows\\Kodiak Tunes", true},
        {"C:\\Program Files", true},
        {"C:\\Program Files (x86)", true},
        {"C:\\ProgramData", true},
        {"C:\\Users", true},
        {"C:\\Users\\ann", true},
        {"C:\\Users\\bob", true},  // another user's profile, from the profile list
        {"C:\\Users\\Public", true},
        {"C:\\Users\\ann\\AppData", true},
        {"C:\\Users\\ann\\AppData\\Roaming", true},
        {"C:\\Users\\ann\\AppData\\Local", true},
        {"C:\\Users\\ann\\AppData\\LocalLow", true},
        {"C:\\Users\\ann\\AppData\\Local\\Temp", true},
        {"C:\\Windows\\Temp", true},
        {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", true},
        {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu", true},
        {"C:\\ProgramData\\Microsoft", true},  // holds the Start menu
        {"C:\\Users\\ann\\Documents", true},
        {"C:\\Users\\ann\\Documents\\Kodiak Tunes", true},
        {"C:\\Users\\ann\\Desktop\\Kodiak Tunes", true},
        {"C:\\Users\\ann\\Downloads\\Kodiak Tunes", true},
        {"C:\\Users\\ann\\Pictures", true},
        {"C:\\Users\\ann\\Music\\Kodiak Tunes", true},
        {"C:\\Users\\ann\\Videos", true},
        {"C:\\Users\\Public\\Documents\\Kodiak Tunes", true},
        // Another program's install folder, what holds it and what it holds.
        {"C:\\Program Files\\Ostrander\\Gitwhistle", true},
        {"C:\\Program Files\\Ostrander", true},
        {"C:\\Program Files\\Ostrander\\Gitwhistle\\plugins", true},
        // Another program's uninstaller folder.
        {"C:\\Program Files\\Shared Uninstall", true},
        // Other spellings of protected places.
        {"c:/users/ANN/", true},
        {"\\\\?\\C:\\Users\\ann\\AppData\\Roaming", true},
        {"C:\\Program Files\\", true},
        // What may be proposed.
        {"C:\\Program Files\\Kodiak Tunes", false},
        {"C:\\ProgramData\\Kodiak Tunes", false},
        {"C:\\Users\\ann\\AppData\\Roaming\\Kodiak Tunes", false},
        {"C:\\Users\\ann\\AppData\\Local\\Marrowfield Audio", false},
        {"C:\\Program Files\\Ostrander Tools", false},  // a name that merely starts alike
        {"\\\\server\\share\\Kodiak Tunes", false},
        {"\\\\server\\share", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deny.folder_refusal(c.path).has_value(), c.refused) << c.path;
    }
    // The refusal text has to name what is being protected: the place in this check, the other
    // program in the next one.
    EXPECT_THAT(deny.folder_refusal("C:\\Users\\ann\\Documents\\Kodiak Tunes").value(),
                ::testing::HasSubstr("Documents"));
    EXPECT_THAT(deny.folder_refusal("C:\\Program Files\\Ostrander").value(),
                ::testing::HasSubstr("Gitwhistle Repo Viewer"));

    // WOW6432Node is looked through, so Microsoft and Classes below it are refused as they are
    // directly under Software. Program names are compared in normalised form and in either hive:
    // Gitwhistle-Repo-Viewer under HKCU is refused although the entry is under HKLM and spelled
    // with spaces. The publisher's key is refused only as the holder of that program's key, so
    // Other Tool beside it stays open to proposal.
    const Case keys[] = {
        {"HKLM", true},
        {"HKLM\\Software", true},
        {"HKCU\\SOFTWARE", true},
        {"HKLM\\Software\\Microsoft", true},
        {"HKLM\\Software\\Microsoft\\Kodiak Tunes", true},
        {"HKCU\\Software\\Classes\\Kodiak Tunes", true},
        {"HKLM\\Software\\Policies\\Marrowfield Audio", true},
        {"HKLM\\Software\\WOW6432Node", true},
        {"HKLM\\Software\\WOW6432Node\\Microsoft\\Kodiak Tunes", true},
        {"HKLM\\Software\\WOW6432Node\\Classes\\Kodiak Tunes", true},
        // Keys another installed program's entry names, and what holds them.
        {"HKLM\\Software\\Ostrander Devworks\\Gitwhistle Repo Viewer", true},
        {"HKLM\\Software\\Ostrander Devworks", true},
        {"HKCU\\Software\\Gitwhistle-Repo-Viewer", true},
        {"HKLM\\Software\\WOW6432Node\\Ostrander Devworks\\Gitwhistle Repo Viewer\\Plugins", true},
        // What may be proposed.
        {"HKLM\\Software\\Marrowfield Audio\\Kodiak Tunes", false},
        {"HKLM\\Software\\Marrowfield Audio", false},
        {"HKLM\\Software\\WOW6432Node\\Kodiak Tunes", false},
        {"HKCU\\Software\\Kodiak Tunes", false},
        {"HKLM\\Software\\Ostrander Devworks\\Other Tool", false},
    };
    for (const Case& c : keys) {
        EXPECT_EQ(deny.key_refusal(c.path).has_value(), c.refused) << c.path;
    }
}

// A suite's program installed inside another's folder: both folders stay protected, whichever
// of the two the registry lists first.
TEST(LeftoverDenyList, AProgramInsideAnothersFolderProtectsBothInAnyOrder) {
    const auto suite = other("HKLM\\Suite", "Lode Suite", "Lode", "C:\\Apps\\Lode Suite");
    const auto core = other("HKLM\\Core", "Lode Core", "Lode", "C:\\Apps\\Lode Suite\\Core");
    // The same two programs in both orders, so a result that depends on which entry was added
    // first would fail one of the rounds.
    for (const auto& others : {std::vector{suite, core}, std::vector{core, suite}}) {
        const DenyList deny = build_deny_list(places(), {}, others);
        // Data is in the suite's folder but outside Core. It is refused only if the outer folder
        // keeps its own protection after the inner one is added, or the other way round.
        EXPECT_TRUE(deny.folder_refusal("C:\\Apps\\Lode Suite\\Data").has_value())
            << others.front().display_name << " first";
        EXPECT_TRUE(deny.folder_refusal("C:\\Apps\\Lode Suite\\Core\\x").has_value());
        // C:\Apps holds protected folders, but that does not protect its other contents.
        EXPECT_FALSE(deny.folder_refusal("C:\\Apps\\Other").has_value());
    }
}

TEST(LeftoverDenyList, UninstallerFolderIsTheCommandsProgramsAndNeverWindowsInstallers) {
    EXPECT_EQ(uninstaller_folder("\"C:\\Program Files\\Kodiak Tunes\\uninstall.exe\" /S"),
              "C:\\Program Files\\Kodiak Tunes");
    // This command has no quotes and a space in its path. Cutting it at the first space would
    // leave "C:\Program", so the end of the program's path has to be found some other way.
    EXPECT_EQ(uninstaller_folder("C:\\Program Files\\Acro Studio\\uninst.exe"),
              "C:\\Program Files\\Acro Studio");
    // MsiExec belongs to Windows and serves many programs, so its folder says nothing about this
    // one.
    EXPECT_EQ(uninstaller_folder("MsiExec.exe /X{6F2C7E91-3B5A-4D8E-9C41-2A7B5D0E8F13}"),
              std::nullopt);
    // A bare file name carries no folder, so there is nothing to protect or propose.
    EXPECT_EQ(uninstaller_folder("uninstall.exe"), std::nullopt);
    EXPECT_EQ(uninstaller_folder(std::nullopt), std::nullopt);
}

// Kodiak Tunes by Marrowfield Audio, removed; what it left, and what must never be proposed
// although its name matches.
class LeftoverFinderTest : public ::testing::Test {
  protected:
    static constexpr const char* kInstall = "C:\\Program Files\\Kodiak Tunes";
    static constexpr const char* kStartFolder =
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Kodiak Tunes";

    LeftoverFinderTest() {
        // The snapshot stands for what was recorded before the uninstall, while fs and reg hold
        // what is left after it. The scan compares the two.
        snapshot.id = "HKLM\\KodiakTunes";
        snapshot.display_name = "Kodiak Tunes";
        snapshot.publisher = "Marrowfield Audio";
        snapshot.display_version = "3.1.4";
        // Both folders are the same, yet the first test expects a single proposal for them.
        snapshot.install_folder = kInstall;
        snapshot.uninstaller_folder = kInstall;
        snapshot.hive = "HKLM";
        // Each pair is a shortcut and its target. kt.exe is not created in fs, so both targets are
        // dead unless a test adds the file.
        snapshot.shortcuts = {
            {std::string(kStartFolder) + "\\Kodiak Tunes.lnk", std::string(kInstall) + "\\kt.exe"},
            {"C:\\Users\\Public\\Desktop\\Kodiak Tunes.lnk", std::string(kInstall) + "\\kt.exe"}};
        snapshot.started = kStarted;
        snapshot.ended = kEnded;

        // The known folders themselves must exist for the scan to have something to look through.
        // They are optional values, hence the dereference.
        for (const auto& p :
             {places_.windows, places_.users, places_.profile, places_.documents,
              places_.roaming_app_data, places_.local_app_data, places_.program_data,
              places_.common_programs, places_.common_desktop}) {
            fs.folder(*p);
        }
        old_file(std::string(kInstall) + "\\install.log", 3000);
        old_file("C:\\ProgramData\\Kodiak Tunes\\library.db", 5000);
        // The program's folder is spelled with a hyphen and sits alone under its publisher's
        // folder. That covers both name matching and the rule that a publisher's folder with
        // nothing else in it goes whole.
        old_file("C:\\Users\\ann\\AppData\\Roaming\\Marrowfield Audio\\Kodiak-Tunes\\prefs.ini",
                 100);
        old_file(std::string(kStartFolder) + "\\Kodiak Tunes.lnk", 1500);
        old_file("C:\\Users\\Public\\Desktop\\Kodiak Tunes.lnk", 1500);
        reg.key(RootKey::LocalMachine, "Software\\Marrowfield Audio\\Kodiak Tunes")
            .values["Volume"] = MemoryRegistry::dword(7);
        reg.key(RootKey::CurrentUser, "Software\\KodiakTunes");
        // The name matches exactly, but the key lies under Microsoft, so only the deny list keeps
        // it out of the result.
        reg.key(RootKey::LocalMachine, "Software\\Microsoft\\Kodiak Tunes");
        // A longer name is another program. It must not match just because it begins with this
        // one's.
        reg.key(RootKey::LocalMachine, "Software\\Kodiak Tunes Pro");

        // Planted: never proposed.
        old_file("C:\\Users\\ann\\Documents\\Kodiak Tunes\\mix.txt", 10);
        // A link with the program's exact name that leads to the whole user profile. Proposing or
        // following it would put all of ann's files at stake.
        fs.link("C:\\Users\\ann\\AppData\\Local\\Kodiak Tunes", "C:\\Users\\ann");
        old_file("C:\\Users\\ann\\AppData\\Roaming\\Kodiak Tunes Pro\\x.ini", 10);
    }

    // The time is set after the file is made, since there must be an entry to stamp. Use this for
    // files that should not look like the user's recent work; tests about saved files set their
    // own times.
    void old_file(const std::string& path, std::uint64_t size) {
        fs.file(path, size);
        fs.set_last_write(path, kInstalled);
    }

    // The deny list is rebuilt on every call, so a test may change the snapshot, files or registry
    // and scan again. The same list of other programs goes to the deny list and to the finder;
    // giving it to just one would describe two different machines.
    ScanResult scan(const std::vector<inventory::Program>& others = {}) {
        const DenyList deny = build_deny_list(places_, {}, others);
        ScanSeams os{reg, fs, places_};
        return find_leftovers(snapshot, deny, others, os);
    }

    // Joins path, kind and confidence into one string per item, in result order, so a single
    // matcher checks all three and a failure prints readable lines.
    static std::vector<std::string> paths(const ScanResult& result) {
        std::vector<std::string> out;
        for (const auto& item : result.items) {
            out.push_back(item.path + " | " + std::string(to_string(item.kind)) + " | " +
                          std::string(to_string(item.confidence)));
        }
        return out;
    }
    // When the path is absent the test is marked as failed but keeps running, so a reference must
    // still be returned. The empty item is static because a local one would be gone by the time
    // the caller reads it.
    const LeftoverItem& item(const ScanResult& result, std::string_view path) {
        for (const auto& found : result.items) {
            if (found.path == path) return found;
        }
        ADD_FAILURE() << "no item " << path;
        static const LeftoverItem none;
        return none;
    }

    // Set before the constructor's body runs, which is why the body can already use it to create
    // folders.
    platform::KnownPlaces places_ = places();
    MemoryFileSystem fs;
    MemoryRegistry reg;
    Snapshot snapshot;
};

TEST_F(LeftoverFinderTest, FindsExactlyWhatTheProgramLeftWithReasonsSizesAndConfidence) {
    const ScanResult result = scan();
    // ElementsAre demands the full list in this order, so a planted folder or key turning up would
    // fail here too. What the snapshot recorded is certain, and so is the key under both the
    // publisher's and the program's name. Folders and keys found by name in a shared place are
    // only likely.
    EXPECT_THAT(paths(result),
                ::testing::ElementsAre(
                    "C:\\Program Files\\Kodiak Tunes | folder | certain",
                    "C:\\ProgramData\\Kodiak Tunes | folder | likely",
                    "C:\\Users\\ann\\AppData\\Roaming\\Marrowfield Audio | folder | likely",
                    std::string(kStartFolder) + " | folder | certain",
                    "C:\\Users\\Public\\Desktop\\Kodiak Tunes.lnk | shortcut | certain",
                    // Alone under its publisher's key, which has no values: the publisher's key
                    // goes whole.
                    "HKLM\\Software\\Marrowfield Audio | registry-key | certain",
                    "HKCU\\Software\\KodiakTunes | registry-key | likely"));
    EXPECT_EQ(item(result, kInstall).reason, "the install folder recorded for this program");
    // install.log has 3000 bytes and library.db 5000, expected as 3 and 5. Dividing by 1024 and
    // dropping the remainder would give 2 and 4.
    EXPECT_EQ(item(result, kInstall).size_kb, 3u);
    EXPECT_EQ(item(result, "C:\\ProgramData\\Kodiak Tunes").reason,
              "a folder under ProgramData named exactly 'Kodiak Tunes'");
    EXPECT_EQ(item(result, "C:\\ProgramData\\Kodiak Tunes").size_kb, 5u);
    EXPECT_THAT(item(result, "C:\\Users\\Public\\Desktop\\Kodiak Tunes.lnk").reason,
                ::testing::HasSubstr("kt.exe, which no longer exists"));
    // A registry key has no size, which is not the same as a size of zero.
    EXPECT_EQ(item(result, "HKLM\\Software\\Marrowfield Audio").size_kb, std::nullopt);
    EXPECT_TRUE(result.reported.empty());
}

TEST_F(LeftoverFinderTest,
       APublishersFolderAndKeyGoOnlyWhenThisWasItsLastProgramAndTheyHoldNothingElse) {
    // Another program of the publisher is still installed: only the program's own folder and key.
    const auto with_sibling = scan({other("HKLM\\Mixer", "Marrowfield Mixer", "Marrowfield Audio",
                                          "C:\\Program Files\\Marrowfield Mixer")});
    // The sibling has no files or keys on this machine; that it is still installed is enough to
    // keep the publisher's folder and key.
    EXPECT_THAT(paths(with_sibling),
                ::testing::IsSupersetOf(
                    {"C:\\Users\\ann\\AppData\\Roaming\\Marrowfield Audio\\Kodiak-Tunes | folder | "
                     "likely",
                     "HKLM\\Software\\Marrowfield Audio\\Kodiak Tunes | registry-key | certain"}));
    // IsSupersetOf allows extra items, so the publisher's own folder and key have to be ruled out
    // separately.
    for (const auto& found : with_sibling.items) {
        EXPECT_NE(found.path, "C:\\Users\\ann\\AppData\\Roaming\\Marrowfield Audio");
        EXPECT_NE(found.path, "HKLM\\Software\\Marrowfield Audio");
    }

    // The publisher's key holds a value of its own: it stays.
    reg.key(RootKey::LocalMachine, "Software\\Marrowfield Audio").values["Licence"] =
        MemoryRegistry::sz("x");
    // No sibling is passed this time, so the Licence value alone must keep the publisher's key.
    // The program's key below it is then proposed by itself.
    EXPECT_THAT(paths(scan()),
                ::testing::Contains(
                    "HKLM\\Software\\Marrowfield Audio\\Kodiak Tunes | registry-key | certain"));
}

TEST_F(LeftoverFinderTest, FoldersWithFilesSavedAfterTheUninstallStartedAreReportedNotProposed) {
    // The file lies one level down in playlists, so the check has to look through subfolders, not
    // just at the top of the folder.
    const std::string saved = "C:\\ProgramData\\Kodiak Tunes\\playlists\\summer.m3u";
    fs.file(saved, 10);
    // An uninstaller may finish some writes shortly after it ends, and kUninstallerLateWrites is
    // the time allowed for that. One second beyond it, the file counts as the user's.
    fs.set_last_write(saved, kEnded + kUninstallerLateWrites + kSecond);
    // Written while the uninstaller ran: its own (a log), not the user's.
    const std::string log = std::string(kInstall) + "\\uninstall.log";
    fs.file(log, 10);
    // One second after the start and 29 before the end, so this falls inside the uninstaller's own
    // run.
    fs.set_last_write(log, kStarted + kSecond);

    const ScanResult result = scan();
    for (const auto& found : result.items) EXPECT_NE(found.path, "C:\\ProgramData\\Kodiak Tunes");
    ASSERT_EQ(result.reported.size(), 1u);
    EXPECT_EQ(result.reported[0].path, "C:\\ProgramData\\Kodiak Tunes");
    // The reason names the file, so the reader can see what kept the folder from being proposed.
    EXPECT_THAT(result.reported[0].reason, ::testing::HasSubstr("summer.m3u"));
    EXPECT_THAT(paths(result),
                ::testing::Contains("C:\\Program Files\\Kodiak Tunes | folder | certain"));

    // A snapshot that never saw its uninstaller end (a crash): everything newer than the start is
    // the user's.
    snapshot.ended.reset();
    // With no end time the allowance for the uninstaller's writes is gone. The log written one
    // second after the start now counts as the user's, so the install folder joins the ProgramData
    // folder: two reported instead of one.
    const ScanResult crashed = scan();
    EXPECT_EQ(crashed.reported.size(), 2u);
}

TEST_F(LeftoverFinderTest, ProtectedPlacesAreNeverProposedWhateverTheRecordsSay) {
    // An entry that names Program Files itself, and an uninstaller in another program's folder.
    snapshot.install_folder = "C:\\Program Files";
    snapshot.uninstaller_folder = "C:\\Program Files\\Shared Tools";
    // The folder has to exist, or its absence from the result would prove nothing.
    fs.folder("C:\\Program Files\\Shared Tools");
    // The shared vendor folder another installed program still uses.
    old_file("C:\\ProgramData\\Kodiak Tunes\\shared.dat", 10);
    // Heron Sound is installed below ProgramData\Kodiak Tunes, which makes that folder the holder
    // of another program's files even though its name matches exactly. Its uninstaller lies in
    // Shared Tools, the same folder the snapshot claims for Kodiak Tunes, so that one is protected
    // as well.
    const auto result =
        scan({other("HKLM\\Other", "Heron Sound", "Heron", "C:\\ProgramData\\Kodiak Tunes\\Heron",
                    "C:\\Program Files\\Shared Tools\\heron-uninstall.exe")});
    for (const auto& found : result.items) {
        EXPECT_NE(found.path, "C:\\Program Files");
        EXPECT_NE(found.path, "C:\\Program Files\\Shared Tools");
        EXPECT_NE(found.path, "C:\\ProgramData\\Kodiak Tunes");
        EXPECT_FALSE(found.path.starts_with("C:\\Users\\ann\\Documents")) << found.path;
        EXPECT_NE(found.path, "C:\\Users\\ann\\AppData\\Local\\Kodiak Tunes");  // a junction
        EXPECT_NE(found.path, "HKLM\\Software\\Microsoft\\Kodiak Tunes");
        EXPECT_NE(found.path, "HKLM\\Software\\Kodiak Tunes Pro");
    }
    // Its Start-menu shortcut still points into the removed folder: it stays proposed.
    EXPECT_THAT(paths(result),
                ::testing::Contains(std::string(kStartFolder) + " | folder | certain"));
}

TEST_F(LeftoverFinderTest, AStartMenuFolderWithSomethingElseKeepsItAndOffersOnlyTheShortcut) {
    // One file that is not the program's is enough to keep the folder, so its items have to be
    // judged one by one.
    old_file(std::string(kStartFolder) + "\\My notes.txt", 10);
    // A shortcut whose target still exists is no leftover.
    fs.file(std::string(kInstall) + "\\kt.exe", 100);
    // Recorded in the snapshot like the others, but its target lies in Windows and exists. A
    // recorded shortcut is therefore not proposed on the record alone.
    snapshot.shortcuts.push_back(
        {std::string(kStartFolder) + "\\Help.lnk", "C:\\Windows\\help.exe"});
    old_file(std::string(kStartFolder) + "\\Help.lnk", 1);
    fs.file("C:\\Windows\\help.exe", 1);
    const auto result = scan();
    // The install folder is proposed, so a shortcut into it is dead either way.
    EXPECT_THAT(paths(result), ::testing::Contains(std::string(kStartFolder) +
                                                   "\\Kodiak Tunes.lnk | shortcut | certain"));
    for (const auto& found : result.items) {
        EXPECT_NE(found.path, kStartFolder);
        EXPECT_NE(found.path, std::string(kStartFolder) + "\\Help.lnk");
    }
}

TEST(LeftoverSnapshot, RoundTripsThroughItsFileAndRefusesDamage) {
    Snapshot s;
    s.id = "HKLM-WOW64\\Fletcher";
    s.display_name = "Fletcher Disk Inspector";
    s.publisher = "Halvorsen Tools";
    s.install_folder = "C:\\Program Files (x86)\\Fletcher Disk Inspector";
    s.uninstaller_folder = s.install_folder;
    s.product_code = "{6F2C7E91-3B5A-4D8E-9C41-2A7B5D0E8F13}";
    s.hive = "HKLM-WOW64";
    s.shortcuts = {{"C:\\x.lnk", "C:\\y.exe"}};
    s.started = kStarted;
    s.ended = kEnded;
    // Goes through text and back, as a file would, so a field that is lost or changes type on the
    // way shows up in the comparison of whole snapshots.
    const auto back = snapshot_from_json(nlohmann::json::parse(to_json(s).dump()));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back.value(), s);

    // Each round starts from a fresh copy and damages one field, so the refusal can be traced to
    // it. started is a number and gets a string; the other three get the number 7. A damaged file
    // must fail to load rather than yield a half-filled snapshot.
    for (const char* key : {"id", "started", "shortcuts", "format"}) {
        auto damaged = nlohmann::json::parse(to_json(s).dump());
        damaged[key] = key == std::string("started") ? nlohmann::json("?") : nlohmann::json(7);
        EXPECT_FALSE(snapshot_from_json(damaged)) << key;
    }
    // A backslash cannot appear in a file name. If it were simply replaced by an underscore, these
    // two ids would share one file and overwrite each other's snapshot.
    EXPECT_NE(snapshot_file_name("HKLM\\A_B"), snapshot_file_name("HKLM\\A\\B"));
    // The readable part drops the backslash, and more follows after the dash.
    EXPECT_THAT(snapshot_file_name("HKLM\\Kodiak"), ::testing::StartsWith("HKLMKodiak-"));
}

TEST(LeftoverSnapshot, IsKeptInAFolderOnlyAdministratorsMayChange) {
    testing::MemoryPrivateFiles machine;
    testing::MemoryAppFiles files;
    // One object is passed for the first two parameters, so both work on the same state and
    // machine.made logs the folders created through either.
    SnapshotStore store(machine, machine, files, "Tidewick");
    Snapshot s;
    s.id = "HKLM\\KodiakTunes";
    s.display_name = "Kodiak Tunes";
    s.hive = "HKLM";
    s.started = kStarted;

    // A missing snapshot is a successful load with an empty value, not an error. Callers need two
    // checks: first that the load worked, then that something was found.
    auto none = store.load(s.id);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none.value());
    EXPECT_TRUE(machine.made.empty());  // nothing is made only to look

    ASSERT_EQ(store.save(s), std::nullopt);
    // The outer folder is made before the one inside it, and only on the first save.
    EXPECT_THAT(machine.made, ::testing::ElementsAre("C:\\ProgramData\\Tidewick",
                                                     "C:\\ProgramData\\Tidewick\\snapshots"));
    auto loaded = store.load(s.id);
    ASSERT_TRUE(loaded && loaded.value()) << (loaded ? "none" : loaded.error());
    EXPECT_EQ(*loaded.value(), s);

    // A folder a user made first, and may change, is not used.
    testing::MemoryPrivateFiles planted;
    auto users = testing::MemoryPrivateFiles::protected_list();
    // The access list is still the protected one; only the owner differs. An owner can rewrite the
    // permissions of a folder, so this alone must be enough to refuse it.
    users.owner = "S-1-5-21-9-9-9-1000";
    planted.add("C:\\ProgramData\\Tidewick", users);
    SnapshotStore refusing(planted, planted, files, "Tidewick");
    const auto refused = refusing.save(s);
    ASSERT_TRUE(refused);
    EXPECT_THAT(refused->message, ::testing::HasSubstr("C:\\ProgramData\\Tidewick"));
    // Loading fails here instead of answering that there is no snapshot, because whatever lies in
    // a folder someone else controls could have been put there by them.
    EXPECT_FALSE(refusing.load(s.id));
}

}  // namespace
}  // namespace tw::leftovers
