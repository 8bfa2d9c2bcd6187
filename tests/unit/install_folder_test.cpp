/*
 * Checks how an install folder is judged, created and protected, without touching a real disk. The
 * judgements fault_above and fault_in_folder run first on hand-built owners and access lists. The
 * later tests run secure_install_folder against MemoryFolders, which plays the drive and logs what
 * was made, protected and removed, so a test can compare both the answer and the trail left
 * behind. The last test reaches the same code through InstallerCommands, with JSON going in and
 * coming out. Each test builds its own MemoryFolders, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/install_folder.h"

namespace tw::app {
namespace {

using platform::AccessEntry;
using platform::FolderSecurity;
using platform::FolderState;

constexpr std::uint32_t kFull = platform::rights::kFullControl;
constexpr std::uint32_t kReadExecute = platform::rights::kReadAndExecute;
// This mask contains 0x2, 0x4 and 0x10000, which other cases grant one at a time, but not 0x40 or
// 0x40000. An account holding it can therefore replace a folder without being able to change its
// permissions.
constexpr std::uint32_t kModify = 0x1301bf;
const std::string kAdmins = platform::sids::kAdministrators;
const std::string kSystem = platform::sids::kSystem;
const std::string kUsers = platform::sids::kUsers;
const std::string kEveryone = "S-1-1-0";
const std::string kAnna = "S-1-5-21-1-2-3-1001";   // the administrator installing
const std::string kBruno = "S-1-5-21-1-2-3-1002";  // another user

// Builds allow entries only; the deny case below spells out its AccessEntry because the second
// field is fixed to true here. With inherit_only left at false the entry applies to the folder
// itself, not just to what it holds.
AccessEntry allow(const std::string& sid, std::uint32_t mask, bool inherit_only = false) {
    return AccessEntry{sid, true, mask, inherit_only};
}

// What Windows gives its own folders: the system owns them, users read.
FolderSecurity system_folder() {
    // The second field says that an access list exists. The "no access list" row sets it to false
    // and must be a fault, whereas an existing but empty list grants nobody anything.
    return {
        kSystem, true, {allow(kAdmins, kFull), allow(kSystem, kFull), allow(kUsers, kReadExecute)}};
}

TEST(InstallFolder, WhoMayChangeAFolderAboveOrTheFolderItself) {
    // Both judgements get the same security, but drive_root goes to fault_above alone. The two
    // expectations differ where a right matters only inside the folder: 0x4 on a folder above is
    // harmless, yet in the install folder it lets users add files.
    struct Case {
        const char* label;
        FolderSecurity security;
        bool drive_root;
        bool fault_above;
        bool fault_in_folder;
    };
    const Case cases[] = {
        {"system's own", system_folder(), false, false, false},
        {"the installing administrator's own",
         {kAnna, true, {allow(kAnna, kFull)}},
         false,
         false,
         false},
        {"another user's", {kBruno, true, {allow(kSystem, kFull)}}, false, true, true},
        {"no access list", {kSystem, false, {}}, false, true, true},
        // Deleting or renaming a drive's root cannot be done; its entries can.
        {"everyone may delete it, a folder",
         {kSystem, true, {allow(kEveryone, 0x10000)}},
         false,
         true,
         true},
        {"everyone may delete it, a drive",
         {kSystem, true, {allow(kEveryone, 0x10000)}},
         true,
         false,
         true},
        {"everyone may delete entries, a drive",
         {kSystem, true, {allow(kEveryone, 0x40)}},
         true,
         true,
         true},
        {"users may change its permissions",
         {kSystem, true, {allow(kUsers, 0x40000)}},
         false,
         true,
         true},
        // Adding a folder beside ours replaces nothing; adding a file to ours is the danger.
        {"users may add folders", {kSystem, true, {allow(kUsers, 0x4)}}, false, false, true},
        // Passed down only: harmless above (our folder gets its own list), not in our folder.
        {"modify for what it holds",
         {kSystem, true, {allow(kUsers, kModify, true)}},
         false,
         false,
         true},
        {"creator owner",
         {kSystem, true, {allow(platform::sids::kCreatorOwner, kFull, true)}},
         false,
         false,
         false},
        {"a deny entry",
         {kSystem, true, {AccessEntry{kEveryone, false, kFull, false}}},
         false,
         false,
         false},
        {"an entry of an unknown kind",
         {kSystem, true, {allow("", 0x10000000)}},
         false,
         true,
         true},
    };
    for (const Case& c : cases) {
        // Only the presence of a fault is compared in the loop; the wording is checked once for
        // each function after it. Passing kAnna as the administrator is what makes the folder she
        // owns acceptable.
        EXPECT_EQ(fault_above(c.security, c.drive_root, kAnna).has_value(), c.fault_above)
            << c.label;
        EXPECT_EQ(fault_in_folder(c.security, kAnna).has_value(), c.fault_in_folder) << c.label;
    }
    // Without administrator rights the installing account is nobody special.
    EXPECT_TRUE(fault_in_folder({kAnna, true, {}}, std::nullopt).has_value());
    // The list is empty, so the owner is the only possible cause of the fault. An ordinary account
    // appears in the message as its raw SID, while the next check expects the Users group by name.
    EXPECT_EQ(fault_above({kBruno, true, {}}, false, kAnna),
              "belongs to " + kBruno + ", who could replace the folders inside it");
    EXPECT_EQ(fault_in_folder({kSystem, true, {allow(kUsers, 0x2)}}, kAnna),
              "lets Users change it");
}

// A drive in memory: folders with their state and security. A folder made takes the security of
// the one above it; protect gives the protected list unless told to fail or to have no effect.
class MemoryFolders final : public platform::FolderPermissions {
  public:
    // Keys are matched as exact strings, so a path must reach this class with backslashes, an
    // upper-case drive letter and no trailing separator. Any other spelling would look like a
    // missing folder.
    std::map<std::string, FolderState> states;
    std::map<std::string, FolderSecurity> security;
    // Paths are appended in call order, which lets a test check that parents were made before
    // children. A failed protect call is not logged.
    std::vector<std::string> created, removed, protected_;
    bool protect_fails = false;
    // Makes protect report success while the security stays as it was, so the problem shows only
    // if the caller reads the folder again afterwards.
    bool protect_has_no_effect = false;

    MemoryFolders() {
        // A drive root is stored with its trailing backslash and other folders without one. create
        // has to allow for this when it looks up a parent.
        add("C:\\", system_folder());
        add("C:\\Program Files", system_folder());
    }
    // Adds an existing local directory, replacing any earlier entry for that path. Pass empty as
    // false for a folder that already holds files. Tests needing a link, a plain file or a network
    // drive change that field in states afterwards.
    void add(const std::string& path, FolderSecurity s, bool empty = true) {
        states[path] = FolderState{true, true, false, empty, false};
        security[path] = std::move(s);
    }

    std::optional<std::string> administrator_account() override { return kAnna; }
    // An unknown path is a successful answer with a default FolderState, not an error, because a
    // missing folder is normal before an install. read, by contrast, fails for an unknown path.
    Result<FolderState> state(const std::string& path) override {
        auto it = states.find(path);
        return it == states.end() ? FolderState{} : it->second;
    }
    Result<FolderSecurity> read(const std::string& path) override {
        auto it = security.find(path);
        if (it == security.end()) return Error{"no such folder"};
        return it->second;
    }
    // Made by the elevated installer: owned by Administrators, with what the folder above passes
    // down now applying to it.
    std::optional<Error> create(const std::string& path) override {
        // For D:\Apps the part before the last backslash is "D:", two characters long, so the
        // backslash is put back to match the key "D:\". For C:\Tools\Tidewick it is "C:\Tools",
        // used as it stands. security.at throws when the parent is unknown, so folders have to be
        // created from the top down.
        const std::string parent = path.substr(0, path.find_last_of('\\'));
        FolderSecurity made = security.at(parent.size() == 2 ? parent + "\\" : parent);
        made.owner = kAdmins;
        // Clearing the flag turns an entry that was harmless on the parent into one that applies
        // to the new folder. The cases with an open drive list depend on this.
        for (AccessEntry& entry : made.entries) entry.inherit_only = false;
        add(path, made);
        created.push_back(path);
        return std::nullopt;
    }
    // Logs the call and drops both records without looking at whether the folder is empty, so a
    // test sees exactly which removals were asked for.
    void remove_if_empty(const std::string& path) override {
        removed.push_back(path);
        states.erase(path);
        security.erase(path);
    }
    std::optional<Error> protect(const std::string& path) override {
        if (protect_fails) return Error{"Access is denied. (os error 5)"};
        protected_.push_back(path);
        if (!protect_has_no_effect) {
            // The owner is replaced along with the list. A folder that belonged to another user
            // therefore ends up owned by Administrators.
            security[path] = {
                kAdmins,
                true,
                {allow(kAdmins, kFull), allow(kSystem, kFull), allow(kUsers, kReadExecute)}};
        }
        return std::nullopt;
    }
};

TEST(InstallFolder, ANewFolderIsMadeAndProtected) {
    MemoryFolders os;
    // Forward slashes and a trailing slash go in; the path that comes out has backslashes and no
    // trailing one.
    auto secured = secure_install_folder("C:/Program Files/Tidewick/", os);
    ASSERT_TRUE(secured.ok()) << secured.error();
    EXPECT_EQ(secured.value().path, "C:\\Program Files\\Tidewick");
    EXPECT_TRUE(secured.value().created);
    EXPECT_EQ(os.protected_, std::vector<std::string>{"C:\\Program Files\\Tidewick"});
    // Passing nullopt means no personal account is accepted, so the new list must hold up by
    // itself: full control for Administrators and the system, read access for Users.
    EXPECT_FALSE(fault_in_folder(os.security.at("C:\\Program Files\\Tidewick"), std::nullopt));

    // Missing folders above are made too, and judged as they turn out.
    auto deeper = secure_install_folder("c:\\Tools\\Tidewick", os);
    ASSERT_TRUE(deeper.ok()) << deeper.error();
    EXPECT_EQ(deeper.value().path, "C:\\Tools\\Tidewick");
    // The last two creations are C:\Tools and then the folder inside it. C:\Tools takes the
    // drive's list, which gives Users read access only, so it passes as a folder above.
    EXPECT_EQ(os.created.back(), "C:\\Tools\\Tidewick");
    EXPECT_EQ(os.created[os.created.size() - 2], "C:\\Tools");
}

TEST(InstallFolder, AnUpdateKeepsItsSecuredFolderAndItsFiles) {
    MemoryFolders os;
    // The final false says the folder holds files. They are accepted because the list lets nobody
    // but Administrators change them, unlike the open folder with files in the next test.
    os.add("C:\\Program Files\\Tidewick",
           {kAdmins, true, {allow(kAdmins, kFull), allow(kUsers, kReadExecute)}}, false);
    auto secured = secure_install_folder("C:\\Program Files\\Tidewick", os);
    ASSERT_TRUE(secured.ok()) << secured.error();
    EXPECT_FALSE(secured.value().created);
    EXPECT_TRUE(os.removed.empty());
}

TEST(InstallFolder, FoldersThatCannotBeMadeSafeAreRefusedAndWhatWasMadeIsRemoved) {
    const FolderSecurity open_to_users{kSystem, true, {allow(kUsers, kModify)}};
    struct Case {
        const char* label;
        std::string path;
        std::function<void(MemoryFolders&)> setup;
        std::string error;
        std::vector<std::string> removed;
    };
    const Case cases[] = {
        {"relative", "Tidewick", {}, "Tidewick is not a full path on a drive", {}},
        {"network share",
         "\\\\server\\apps\\Tidewick",
         {},
         "\\\\server\\apps\\Tidewick is on a network share, where permissions are not the "
         "installer's",
         {}},
        {"a drive", "D:\\", {}, "D:\\ is a drive, not a folder", {}},
        {"dot dot",
         "C:\\Program Files\\..\\Tidewick",
         {},
         "C:\\Program Files\\..\\Tidewick is not a valid folder path",
         {}},
        {"trailing dot", "C:\\Tidewick.", {}, "C:\\Tidewick. is not a valid folder path", {}},
        {"empty part", "C:\\A\\\\Tidewick", {}, "C:\\A\\\\Tidewick is not a valid folder path", {}},
        {"bad character", "C:\\A|B", {}, "C:\\A|B is not a valid folder path", {}},
        {"another user's folder above",
         "C:\\Tools\\Tidewick",
         [](MemoryFolders& os) {
             os.add("C:\\Tools", {kBruno, true, {allow(kBruno, kFull)}});
         },
         "C:\\Tools belongs to " + kBruno + ", who could replace the folders inside it",
         {}},
        // Made, found open (it took its list from the drive), removed again.
        {"a folder made above takes an open list",
         "D:\\Apps\\Tidewick",
         [](MemoryFolders& os) {
             os.add("D:\\", {kSystem, true, {allow(kUsers, kModify, true), allow(kSystem, kFull)}});
         },
         "D:\\Apps lets Users replace the folders inside it",
         {"D:\\Apps"}},
        {"a link above",
         "C:\\Linked\\Tidewick",
         [](MemoryFolders& os) {
             os.add("C:\\Linked", system_folder());
             // The security is the system's own, so the link flag is the only ground for refusal.
             os.states["C:\\Linked"].link = true;
         },
         "C:\\Linked is a link to another place",
         {}},
        {"a file in the way",
         "C:\\Tidewick",
         [](MemoryFolders& os) {
             os.add("C:\\Tidewick", system_folder());
             os.states["C:\\Tidewick"].directory = false;
         },
         "C:\\Tidewick is a file, not a folder",
         {}},
        {"a network drive",
         "N:\\Tidewick",
         [](MemoryFolders& os) {
             os.add("N:\\", system_folder());
             os.states["N:\\"].network = true;
         },
         "N:\\ is on a network drive",
         {}},
        {"someone else's files already there",
         "C:\\Tidewick",
         [open_to_users](MemoryFolders& os) { os.add("C:\\Tidewick", open_to_users, false); },
         "C:\\Tidewick already holds files that others could have changed; choose a new or "
         "empty folder",
         {}},
        {"permissions cannot be set",
         "C:\\Tidewick",
         [](MemoryFolders& os) { os.protect_fails = true; },
         "the permissions of C:\\Tidewick cannot be set: Access is denied. (os error 5)",
         {"C:\\Tidewick"}},
        // A file system without permissions (FAT) takes the change without keeping it.
        {"permissions do not stick",
         "C:\\Tidewick",
         [](MemoryFolders& os) {
             os.protect_has_no_effect = true;
             os.security["C:\\"].entries.push_back(allow(kUsers, 0x2, true));
         },
         "C:\\Tidewick lets Users change it even after its permissions were set",
         {"C:\\Tidewick"}},
    };
    for (const Case& c : cases) {
        MemoryFolders os;
        // Calling an empty std::function throws, hence the test before the call.
        if (c.setup) c.setup(os);
        auto secured = secure_install_folder(c.path, os);
        ASSERT_FALSE(secured.ok()) << c.label;
        EXPECT_EQ(secured.error(), c.error) << c.label;
        // Removal covers only what the same run made. Rows refused over an existing folder, or
        // before anything was created, expect an empty list.
        EXPECT_EQ(os.removed, c.removed) << c.label;
    }
}

TEST(InstallFolder, AnEmptyOpenFolderIsTakenOverAndSecured) {
    MemoryFolders os;
    // Everyone has full control here, yet the folder is accepted: it is empty, so there are no
    // files that others could have changed.
    os.add("C:\\Tidewick", {kBruno, true, {allow(kEveryone, kFull)}});
    auto secured = secure_install_folder("C:\\Tidewick", os);
    ASSERT_TRUE(secured.ok()) << secured.error();
    EXPECT_FALSE(secured.value().created);
    EXPECT_EQ(os.security.at("C:\\Tidewick").owner, kAdmins);
}

TEST(InstallFolder, TheCommandDecodesItsPathAndAnswersWhatItDid) {
    MemoryFolders os;
    InstallerCommands commands(os);
    std::vector<Answer> answers;
    const Responder respond = [&answers](Answer a) { answers.push_back(std::move(a)); };
    // False means the command is not one of these, and no answer is sent; the later count of three
    // answers confirms it. The malformed calls below still return true, because the command is
    // known and the error travels through respond.
    EXPECT_FALSE(commands.dispatch("list_programs", nlohmann::json::object(), respond));
    ASSERT_TRUE(commands.dispatch("secure_install_folder",
                                  {{"path", "C:\\Program Files\\Tidewick"}}, respond));
    ASSERT_TRUE(commands.dispatch("secure_install_folder", {{"path", 7}}, respond));
    ASSERT_TRUE(commands.dispatch("secure_install_folder", nlohmann::json::object(), respond));
    ASSERT_EQ(answers.size(), 3u);
    ASSERT_TRUE(answers[0].ok());
    // The exact text is compared, so key order counts: path comes before created. A plain
    // nlohmann::json object would sort its keys and put created first.
    EXPECT_EQ(answers[0].value().dump(),
              R"({"path":"C:\\Program Files\\Tidewick","created":true})");
    EXPECT_EQ(answers[1].error(),
              "invalid args `path` for command `secure_install_folder`: invalid type: integer "
              "`7`, expected a string");
    EXPECT_EQ(answers[2].error(), "command secure_install_folder missing required key path");
}

}  // namespace
}  // namespace tw::app
