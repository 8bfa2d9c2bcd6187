// The download folder of an update: made fresh under ProgramData, in this program's own folders
// when they are its own, beside them when someone else got there first, and not at all when
// ProgramData itself could have its folders replaced.
#include <gtest/gtest.h>

#include <regex>

#include "memory_private_files.h"
#include "sillwork/update_folder.h"

namespace tw::sillwork {
namespace {

using testing::MemoryPrivateFiles;
namespace sids = platform::sids;

// A new MemoryPrivateFiles has C:\ProgramData as its data folder, and the tests pass "Tidewick" as
// the folder name, so the expected paths are fixed except for the random hex digits at the end.
const std::string kOurs = "C:\\ProgramData\\Tidewick";
const std::string kUpdates = kOurs + "\\updates";
const std::string kBruno = "S-1-5-21-1-2-3-1002";  // another user

TEST(UpdateFolder, MadeInOurOwnFoldersWhichAreMadeWhenMissing) {
    MemoryPrivateFiles machine;
    // The same fake is passed for both leading parameters, so what the call makes and clears ends
    // up in one set of records.
    const auto first = fresh_update_folder(machine, machine, "Tidewick");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(std::regex_match(first.value(),
                                 std::regex(R"(C:\\ProgramData\\Tidewick\\updates\\[0-9a-f]{16})")))
        << first.value();
    // The order counts: a parent has to exist before its child can be made. The fresh folder comes
    // last.
    EXPECT_EQ(machine.made, (std::vector<std::string>{kOurs, kUpdates, first.value()}));
    // Clearing happens on each call, even here where updates has only just been made. It names the
    // updates folder and not the fresh one, which must survive it.
    EXPECT_EQ(machine.cleared, std::vector<std::string>{kUpdates});

    // The next download reuses them, clears the earlier downloads and gets a folder of its own.
    const auto second = fresh_update_folder(machine, machine, "Tidewick");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_NE(second.value(), first.value());
    // Three folders from the first call plus one from the second. A fifth would mean that an
    // existing parent was made again.
    EXPECT_EQ(machine.made.size(), 4u);
    EXPECT_EQ(machine.cleared, (std::vector<std::string>{kUpdates, kUpdates}));
}

TEST(UpdateFolder, OurFoldersTakenBySomeoneElseAreLeftAloneAndTheDownloadGoesBeside) {
    using Setup = std::function<void(MemoryPrivateFiles&)>;
    // Starts from a list that passes and adds a single allow entry, so a refusal can only come
    // from that entry.
    const auto open_to = [](const std::string& sid, std::uint32_t mask) {
        platform::FolderSecurity s = MemoryPrivateFiles::protected_list();
        s.entries.push_back(MemoryPrivateFiles::allow(sid, mask));
        return s;
    };
    // Each setup spoils one thing about kOurs or kUpdates. The drive and ProgramData keep their
    // good defaults, which is why a place beside is still acceptable.
    const std::vector<std::pair<const char*, Setup>> cases = {
        {"ours made by another user",
         [](MemoryPrivateFiles& m) {
             m.add(kOurs, {kBruno, true, {MemoryPrivateFiles::allow(kBruno, 0x1f01ff)}});
         }},
        {"ours a link",
         [](MemoryPrivateFiles& m) {
             // The protected list goes in first so that owner and access are in order and the link
             // flag alone decides. The file case below works the same way.
             m.add(kOurs, MemoryPrivateFiles::protected_list());
             m.states[kOurs].link = true;
         }},
        {"ours a file",
         [](MemoryPrivateFiles& m) {
             m.add(kOurs, MemoryPrivateFiles::protected_list());
             m.states[kOurs].directory = false;
         }},
        {"updates lets users add files",
         [&](MemoryPrivateFiles& m) {
             m.add(kOurs, MemoryPrivateFiles::protected_list());
             m.add(kUpdates, open_to(sids::kUsers, 0x2));
         }},
        {"updates without an access list",
         [](MemoryPrivateFiles& m) {
             // kOurs passes here, so the check has to go on to kUpdates. On Windows a missing
             // access list grants everyone full access, unlike a list that is present but empty,
             // so an administrator as owner is not enough.
             m.add(kOurs, MemoryPrivateFiles::protected_list());
             m.add(kUpdates, {sids::kAdministrators, false, {}});
         }},
    };
    for (const auto& [label, setup] : cases) {
        MemoryPrivateFiles machine;
        setup(machine);
        // Copied before the call, so the owner found afterwards can be compared with the one the
        // setup gave.
        const auto taken_ours = machine.security;
        const auto folder = fresh_update_folder(machine, machine, "Tidewick");
        ASSERT_TRUE(folder.ok()) << label << ": " << folder.error();
        // A hyphen instead of a separator after Tidewick puts the folder directly in ProgramData,
        // next to the taken one and not inside it.
        EXPECT_TRUE(std::regex_match(
            folder.value(), std::regex(R"(C:\\ProgramData\\Tidewick-update-[0-9a-f]{16})")))
            << label << ": " << folder.value();
        // Emptying a folder that is not ours could delete another user's files, or the contents of
        // whatever a link points to.
        EXPECT_TRUE(machine.cleared.empty()) << label;
        EXPECT_EQ(machine.made.back(), folder.value()) << label;
        EXPECT_EQ(machine.security.at(kOurs).owner, taken_ours.at(kOurs).owner) << label;
    }
}

// Going beside does not help in these cases: whoever can replace ProgramData or the drive's
// folders can replace anything made below them. The call has to fail instead of falling back.
TEST(UpdateFolder, RefusedWhereTheFoldersAboveCouldBeReplaced) {
    struct Case {
        const char* label;
        std::function<void(MemoryPrivateFiles&)> setup;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"ProgramData lets users delete what it holds",
         [](MemoryPrivateFiles& m) {
             // On Windows this right on a parent lets its holder delete the children whatever
             // their own lists say, so protecting the new folder would not be enough.
             m.security["C:\\ProgramData"].entries.push_back(
                 MemoryPrivateFiles::allow(sids::kUsers, platform::rights::kDeleteChild));
         },
         "C:\\ProgramData lets Users replace the folders inside it, so no update can be kept "
         "there safely"},
        {"the drive belongs to another user",
         [](MemoryPrivateFiles& m) { m.security["C:\\"].owner = kBruno; },
         "C:\\ belongs to " + kBruno +
             ", who could replace the folders inside it, so no update can be kept there safely"},
        {"ProgramData is a link",
         [](MemoryPrivateFiles& m) { m.states["C:\\ProgramData"].link = true; },
         "C:\\ProgramData is not a local folder of its own"},
        {"ProgramData unknown", [](MemoryPrivateFiles& m) { m.data_folder.reset(); },
         "the machine's application-data folder is unknown"},
        {"ProgramData not on a drive",
         [](MemoryPrivateFiles& m) { m.data_folder = "\\\\server\\share\\ProgramData"; },
         "the machine's application-data folder \\\\server\\share\\ProgramData is not a full "
         "path on a drive"},
    };
    for (const Case& c : cases) {
        MemoryPrivateFiles machine;
        c.setup(machine);
        const auto folder = fresh_update_folder(machine, machine, "Tidewick");
        ASSERT_FALSE(folder.ok()) << c.label;
        EXPECT_EQ(folder.error(), c.error) << c.label;
        // The folders above are judged before anything is made, so a refusal leaves nothing
        // behind.
        EXPECT_TRUE(machine.made.empty()) << c.label;
    }
}

TEST(UpdateFolder, AFreshFolderThatComesOutOpenToOthersIsNotUsed) {
    MemoryPrivateFiles machine;
    // With both parents present and acceptable, the fresh folder is the only one left to make, so
    // made_insecure affects just that one.
    machine.add(kOurs, MemoryPrivateFiles::protected_list());
    machine.add(kUpdates, MemoryPrivateFiles::protected_list());
    platform::FolderSecurity open = MemoryPrivateFiles::protected_list();
    open.entries.push_back(MemoryPrivateFiles::allow(sids::kUsers, platform::rights::kAddFile));
    machine.made_insecure = open;
    const auto folder = fresh_update_folder(machine, machine, "Tidewick");
    ASSERT_FALSE(folder.ok());
    // Only the end of the message is compared, because it starts with a path whose last part is
    // random.
    EXPECT_TRUE(
        folder.error().ends_with(" lets Users change it even though it was made for this "
                                 "download"))
        << folder.error();
}

TEST(UpdateFolder, TheUninstallerRemovesOnlyWhatIsOurOwn) {
    MemoryPrivateFiles nothing;
    // Having nothing to remove is a success with an empty optional, not an error.
    EXPECT_EQ(remove_update_downloads(nothing, nothing, "Tidewick").value(), std::nullopt);
    EXPECT_TRUE(nothing.cleared.empty());

    MemoryPrivateFiles ours;
    ASSERT_TRUE(fresh_update_folder(ours, ours, "Tidewick").ok());
    // Making the update folder has already recorded one clearing of kUpdates; dropping it leaves
    // only what the removal does.
    ours.cleared.clear();
    EXPECT_EQ(remove_update_downloads(ours, ours, "Tidewick").value(), kUpdates);
    EXPECT_EQ(ours.cleared, std::vector<std::string>{kUpdates});
    // The child goes before its parent, since kOurs cannot be empty while updates is still in it.
    EXPECT_EQ(ours.removed_if_empty, (std::vector<std::string>{kUpdates, kOurs}));

    MemoryPrivateFiles taken;
    taken.add(kOurs, MemoryPrivateFiles::protected_list());
    taken.add(kUpdates, MemoryPrivateFiles::protected_list());
    // Owner and access list are fine, so the link alone causes the refusal. Following it would
    // clear a folder somewhere else.
    taken.states[kUpdates].link = true;
    const auto refused = remove_update_downloads(taken, taken, "Tidewick");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kUpdates + " is a link to another place; it was left alone");
    EXPECT_TRUE(taken.cleared.empty());
    EXPECT_TRUE(taken.removed_if_empty.empty());
}

}  // namespace
}  // namespace tw::sillwork
