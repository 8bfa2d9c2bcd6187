/*
 * Runs the quarantine of program leftovers against in-memory files and an in-memory registry, from
 * removal through restore, recovery and purge up to the commands that a page calls. A Machine
 * plants one program's leftovers and lends its fakes, clock and log to the code through one seams
 * object. Most tests take a snapshot, let a removal succeed, fail or break off, and compare the
 * machine with the snapshot afterwards. The manifest in each quarantine folder carries the state
 * from one call to the next, so several tests read it or write it by hand. The last tests cover
 * the manifest format, the root folder and the deny checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tuple>

#include "app/leftover_commands.h"
#include "app/quarantine_commands.h"
#include "leftovers/quarantine.h"
#include "command_call.h"
#include "fake_launcher.h"
#include "memory_files.h"
#include "memory_moves.h"
#include "memory_private_files.h"
#include "memory_registry.h"

namespace tw::leftovers {
namespace {

using platform::RootKey;
using testing::MemoryMoves;
using testing::MemoryPrivateFiles;
using testing::MemoryRegistry;
using testing::MemoryValue;

// The Machine hands this path out as its root, and the root test expects the real lookup to arrive
// at the same one.
constexpr const char* kRoot = "C:\\ProgramData\\Tidewick\\Quarantine";
constexpr std::int64_t kNow = 1'797'000'000;  // 2026-12-11T14:40:00Z

// A deny check with a fixed list. It counts how it is used, so a test can tell whether a removal
// asked this object or the copy made for that removal.
class Deny final : public DenyCheck {
  public:
    // Compared as exact text, so a test must spell the path just as its item does.
    std::vector<std::string> denied;
    // When set, each removal gets a copy that answers alone, as the system's check does.
    bool settles = false;
    // Both counters belong to this object alone. Questions put to a copy raise the copy's own
    // counter, which goes away with it.
    int settled = 0;
    int asked = 0;
    std::optional<std::string> is_denied(const LeftoverItem& item) override {
        ++asked;
        for (const auto& path : denied) {
            if (path == item.path) return "a folder every program shares";
        }
        return std::nullopt;
    }
    std::unique_ptr<DenyCheck> for_one_removal() override {
        // Without a copy the removal has to put its questions to this object, which is how the
        // refusal test gets its denied folder.
        if (!settles) return nullptr;
        ++settled;
        auto copy = std::make_unique<Deny>();
        copy->denied = denied;
        return copy;
    }
};

// Thrown from the hook that runs after a move, to stand for a process that dies there. It does not
// derive from std::exception, so a handler for that type would not catch it and tidy up.
struct CrashHere {};

// Shorthand for tests in which only the path and the kind matter.
LeftoverItem item(std::string path, ItemKind kind) {
    return {std::move(path), kind, "", Confidence::Likely, std::nullopt};
}

// Every value type Windows stores, with the lengths that trip up a careless copy: strings
// without their terminator, odd lengths, empty data, a type number nobody defines.
void plant_values(MemoryRegistry::Key& key) {
    key.values["Sz"] = MemoryRegistry::sz("Kodiak Tunes");
    key.values["Expand"] = MemoryRegistry::sz("%ProgramFiles%\\Kodiak", platform::kRegExpandSz);
    key.values["Multi"] = MemoryRegistry::multi_sz({"one", "", "three"});
    // The bytes are UTF-16 little-endian: this is "ab" without its two-byte terminator, and the
    // next value ends halfway through a character. Saving either as a string would add or drop
    // bytes, so a faithful copy has to keep raw data.
    key.values["NoTerminator"] = MemoryRegistry::raw(platform::kRegSz, {'a', 0, 'b', 0});
    key.values["OddString"] = MemoryRegistry::raw(platform::kRegSz, {'a', 0, 'b'});
    key.values["Binary"] = MemoryRegistry::raw(platform::kRegBinary, {0, 0xFF, 0x10, 0, 7});
    key.values["Dword"] = MemoryRegistry::dword(0xDEADBEEF);
    key.values["Qword"] = MemoryRegistry::raw(platform::kRegQword, {1, 2, 3, 4, 5, 6, 7, 8});
    key.values["None"] = MemoryRegistry::raw(platform::kRegNone, {});
    key.values["OddType"] = MemoryRegistry::raw(0x4000, {9});
    // The empty name is the key's default value, which a copy that skips unnamed values would
    // lose.
    key.values[""] = MemoryRegistry::sz("default value");
}

// A machine with one program's leftovers: its install folder on C:, a data folder on D:, a
// shortcut, its registry keys.
struct Machine {
    // The fakes, the clock and the log are declared before the seams because members are
    // initialised in this order and the seams are built from them.
    MemoryMoves files;
    MemoryRegistry registry;
    Deny deny;
    std::int64_t now = kNow;
    std::vector<std::string> log;
    // The seams work on the members above and the lambdas capture this, so a Machine must stay
    // where it was built. A copy's seams would still act on the first machine.
    QuarantineSeams seams{registry,
                          files,
                          deny,
                          [this]() -> Result<std::string> {
                              // The root comes into being when the code first asks for it, so a
                              // machine on which nothing was removed has no such folder.
                              files.folder(kRoot);
                              return std::string(kRoot);
                          },
                          [this] { return now; },
                          [this](const std::string& line) { log.push_back(line); }};

    Machine() {
        // This file has 18 bytes and the next one 3000. The 3018 together are 2.9 KB, which the
        // tests expect to see as 3, so the size is not cut down to whole KB.
        files.file("C:\\Program Files\\Kodiak\\kodiak.log", "started\r\nstopped\r\n");
        files.file("C:\\Program Files\\Kodiak\\plugins\\eq.dll", std::string(3000, 'x'));
        // A move that dealt with files only would lose this folder, and the tree comparison would
        // show it.
        files.folder("C:\\Program Files\\Kodiak\\empty");
        // The length is given because the text starts with a zero byte: built from the pointer
        // alone, the string would be empty.
        files.file("D:\\Data\\Kodiak\\library.db", std::string("\0\1\2", 3));
        files.file("C:\\Users\\Someone\\Desktop\\Kodiak.lnk", std::string("L\0\0\0", 4));
        auto& key = registry.key(RootKey::LocalMachine, "Software\\Kodiak\\Tunes");
        plant_values(key);
        // Two levels further down, with Skins itself holding no values, so saving and restoring
        // must follow subkeys through an empty one.
        plant_values(registry.key(RootKey::LocalMachine, "Software\\Kodiak\\Tunes\\Skins\\Dark"));
        registry.key(RootKey::CurrentUser, "Software\\Kodiak Tunes").values["Volume"] =
            MemoryRegistry::dword(7);
    }

    // The order is part of the fixture. Tests pick items by index, such as 1 for the folder on the
    // other volume, and the quarantine names what it keeps by index plus one: the first item
    // becomes \1, the fourth 4.reg.json.
    static std::vector<LeftoverItem> items() {
        return {
            {"C:\\Program Files\\Kodiak", ItemKind::Folder, "", Confidence::Certain, {}},
            {"D:\\Data\\Kodiak", ItemKind::Folder, "", Confidence::Likely, {}},
            {"C:\\Users\\Someone\\Desktop\\Kodiak.lnk",
             ItemKind::Shortcut,
             "",
             Confidence::Likely,
             {}},
            {"HKLM\\Software\\Kodiak\\Tunes", ItemKind::RegistryKey, "", Confidence::Certain, {}},
            {"HKCU\\Software\\Kodiak Tunes", ItemKind::RegistryKey, "", Confidence::Likely, {}}};
    }

    // Everything the items are, to compare before and after.
    struct State {
        // Tree keys are relative to the path asked for, so a tree in the quarantine can equal the
        // one it came from. The folder itself counts as an entry, so an empty folder gives a size
        // of 1.
        std::map<std::string, std::string> install, data, shortcut;
        // Held as copies, so later changes to the registry do not reach a snapshot. An absent key
        // leaves the optional empty.
        std::optional<MemoryRegistry::Key> machine_key, user_key;
    };
    State state() const {
        State s{files.tree("C:\\Program Files\\Kodiak"),
                files.tree("D:\\Data\\Kodiak"),
                files.tree("C:\\Users\\Someone\\Desktop\\Kodiak.lnk"),
                {},
                {}};
        if (auto* k = registry.find(RootKey::LocalMachine, "Software\\Kodiak\\Tunes"))
            s.machine_key = *k;
        if (auto* k = registry.find(RootKey::CurrentUser, "Software\\Kodiak Tunes"))
            s.user_key = *k;
        return s;
    }

    Manifest manifest(const std::string& id) {
        // Failures are recorded with EXPECT because the ASSERT macros need a function that returns
        // void. An unreadable file goes on as empty text, which does not parse, and the caller
        // gets a default Manifest.
        auto text = files.read_text(std::string(kRoot) + "\\" + id + "\\manifest.json", 1 << 20);
        EXPECT_TRUE(text.ok()) << id;
        auto parsed = parse_manifest(text ? text.value() : "");
        EXPECT_TRUE(parsed.ok()) << parsed.error();
        return parsed ? parsed.value() : Manifest{};
    }
};

// Keys compare by their values' types and bytes and their subkeys, in order.
bool same_key(const MemoryRegistry::Key& a, const MemoryRegistry::Key& b) {
    // With equal counts checked first, looking up each name of a in b is enough: b cannot hold an
    // extra value unnoticed.
    if (a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
    for (const auto& [name, value] : a.values) {
        auto other = b.values.find(name);
        if (other == b.values.end() || other->second.type != value.type ||
            other->second.data != value.data) {
            return false;
        }
    }
    // Subkeys are paired by position, so the same subkeys in another order, or with a name in
    // another case, count as different. The recursion ends at keys without subkeys.
    for (std::size_t i = 0; i < a.subkeys.size(); ++i) {
        if (a.subkeys[i].first != b.subkeys[i].first ||
            !same_key(a.subkeys[i].second, b.subkeys[i].second)) {
            return false;
        }
    }
    return true;
}

void expect_same(const Machine::State& before, const Machine::State& after) {
    EXPECT_EQ(before.install, after.install);
    EXPECT_EQ(before.data, after.data);
    EXPECT_EQ(before.shortcut, after.shortcut);
    // Presence must agree before the keys are dereferenced below. A failed ASSERT leaves only this
    // function, and the calling test goes on.
    ASSERT_EQ(before.machine_key.has_value(), after.machine_key.has_value());
    ASSERT_EQ(before.user_key.has_value(), after.user_key.has_value());
    if (before.machine_key) {
        EXPECT_TRUE(same_key(*before.machine_key, *after.machine_key));
    }
    if (before.user_key) {
        EXPECT_TRUE(same_key(*before.user_key, *after.user_key));
    }
}

TEST(Quarantine, MovesEveryKindAwayAndRestoresItExactly) {
    Machine m;
    const auto before = m.state();
    // The program name holds a space and a slash, neither of which should reach the folder name as
    // it stands.
    auto removed = quarantine_items(m.seams, "kodiak tunes/1.0", Machine::items());
    ASSERT_TRUE(removed.ok()) << removed.error();
    for (const auto& item : removed.value().items)
        EXPECT_TRUE(item.done) << item.path << item.error;
    // The date comes from the machine's clock. The space and the slash of the program name became
    // underscores, while the dot stayed.
    EXPECT_EQ(removed.value().quarantine, "2026-12-11-kodiak_tunes_1.0");

    // Gone from their places, kept in a folder only administrators can change.
    EXPECT_FALSE(m.files.exists("C:\\Program Files\\Kodiak"));
    EXPECT_FALSE(m.files.exists("D:\\Data\\Kodiak"));
    EXPECT_FALSE(m.files.exists("C:\\Users\\Someone\\Desktop\\Kodiak.lnk"));
    EXPECT_EQ(m.registry.find(RootKey::LocalMachine, "Software\\Kodiak\\Tunes"), nullptr);
    EXPECT_EQ(m.registry.find(RootKey::CurrentUser, "Software\\Kodiak Tunes"), nullptr);
    const std::string folder = std::string(kRoot) + "\\" + removed.value().quarantine;
    EXPECT_TRUE(m.files.private_folders.contains(MemoryMoves::key_of(folder)));
    // Renamed on its own volume, copied from the other one.
    EXPECT_EQ(m.files.tree(folder + "\\1"), before.install);
    EXPECT_EQ(m.files.tree(folder + "\\2"), before.data);
    // The items on C: share a volume with the root and can be renamed, so it is the folder on D:
    // that needs a copy.
    EXPECT_GT(m.files.copies, 0);

    const Manifest manifest = m.manifest(removed.value().quarantine);
    EXPECT_EQ(manifest.phase, Phase::Moved);
    EXPECT_EQ(manifest.program, "kodiak tunes/1.0");
    EXPECT_EQ(manifest.date, "2026-12-11T14:40:00Z");
    ASSERT_EQ(manifest.items.size(), 5u);
    EXPECT_EQ(manifest.items[0].size_kb, 3u);  // 3018 bytes
    // The phase describes the whole removal and the state a single item. A finished removal has
    // both at moved, whereas one that broke off keeps the phase at planned.
    for (const auto& item : manifest.items) EXPECT_EQ(item.state, ItemState::Moved);

    auto listed = list_quarantines(m.seams);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value().size(), 1u);

    // Passing no list of paths restores every item of the quarantine.
    auto restored = restore_items(m.seams, removed.value().quarantine, std::nullopt);
    ASSERT_TRUE(restored.ok()) << restored.error();
    for (const auto& item : restored.value()) EXPECT_TRUE(item.done) << item.path << item.error;
    // The registry half of this comparison goes through same_key, so value types and raw bytes
    // must have survived the saved form.
    expect_same(before, m.state());
    EXPECT_FALSE(m.files.exists(folder));  // nothing left in it
}

// A copy from another volume that does not match, or an original that cannot be deleted whole,
// leaves the original as it was and no copy behind.
TEST(Quarantine, FailedMoveFromAnotherVolumeLeavesTheOriginalWhole) {
    // The first round spoils the copy itself; the second lets the copy succeed and then blocks
    // deletion of the original.
    for (const bool corrupt : {true, false}) {
        Machine m;
        // A second file, one folder down, gives the failing deletion other content that it may
        // already have removed and must put back.
        m.files.file("D:\\Data\\Kodiak\\sub\\in-use.dat", "held");
        const auto before = m.state();
        m.files.corrupt_copies = corrupt;
        // This is the start of the held file's path, without its extension.
        if (!corrupt) m.files.undeletable = "D:\\Data\\Kodiak\\sub\\in-use";
        // Only the folder on D: is used, since an item on the root's own volume would be renamed
        // and never reach the copy step.
        auto removed = quarantine_items(m.seams, "kodiak", {Machine::items()[1]});
        ASSERT_TRUE(removed.ok());
        ASSERT_EQ(removed.value().items.size(), 1u);
        EXPECT_FALSE(removed.value().items[0].done);
        EXPECT_NE(removed.value().items[0].error, "");
        expect_same(before, m.state());
        // An empty id tells the caller that nothing was kept and there is nothing to restore.
        EXPECT_EQ(removed.value().quarantine, "");
        EXPECT_TRUE(m.files.tree(kRoot).size() == 1) << "nothing but the root stays";
    }
}

TEST(Quarantine, RefusesEachUnsafeItemAloneAndMovesTheRest) {
    Machine m;
    m.deny.denied = {"C:\\Users\\Someone\\Documents"};
    m.files.folder("C:\\Users\\Someone\\Documents");
    // Here the item itself is a link, while the next line puts a link inside an ordinary folder.
    // Both must be refused, since moving or deleting through a link would reach files that belong
    // elsewhere.
    m.files.link("C:\\Users\\Someone\\AppData\\Roaming\\Kodiak", "C:\\Users\\Someone");
    m.files.link("C:\\Program Files\\Kodiak\\plugins\\shared", "C:\\Shared");
    m.files.file("C:\\Tools\\Other\\x.txt", "x");
    const LeftoverItem good{"C:\\Tools\\Other", ItemKind::Folder, "", Confidence::Likely, {}};
    // The text in why need only occur somewhere in the error. Windows drops trailing dots and
    // spaces, so "Documents." opens Documents yet would slip past a comparison with the denied
    // path; such spellings fail as not being a full path, as do "..", a relative path and a stream
    // name after a colon. The program's own folder is refused because the quarantine lies within
    // it.
    struct Case {
        LeftoverItem item;
        const char* why;
    } cases[] = {
        {item("C:\\Users\\Someone\\Documents", ItemKind::Folder), "protected"},
        {item("C:\\Users\\Someone\\AppData\\Roaming\\Kodiak", ItemKind::Folder), "link"},
        {item("C:\\Program Files\\Kodiak", ItemKind::Folder), "link"},  // holds one
        {item("C:\\Program Files\\Gone", ItemKind::Folder), "no longer there"},
        {item("C:\\Program Files\\..\\Windows", ItemKind::Folder), "full path"},
        {item("Program Files\\Kodiak", ItemKind::Folder), "full path"},
        {item("C:\\Users\\Someone\\Documents.", ItemKind::Folder), "full path"},
        {item("C:\\Users\\Someone\\Documents \\", ItemKind::Folder), "full path"},
        {item("C:\\Elsewhere\\x.txt:stream", ItemKind::File), "full path"},
        {item("C:\\Tools\\Other\\x.txt", ItemKind::File), "inside another"},
        {item("C:\\Program Files\\Kodiak\\empty", ItemKind::File), "is a folder"},
        {item("C:\\ProgramData\\Tidewick", ItemKind::Folder), "own folder"},
        {item("HKLM\\Software", ItemKind::RegistryKey), "below a root"},
        {item("HKCR\\Software\\Kodiak", ItemKind::RegistryKey), "below a root"},
        {item("HKLM\\Software\\Missing", ItemKind::RegistryKey), "no longer there"},
    };
    // The acceptable folder goes first, so case i has outcome i + 1. Its presence is also what
    // makes x.txt an item inside another.
    std::vector<LeftoverItem> items{good};
    for (const auto& c : cases) items.push_back(c.item);
    auto removed = quarantine_items(m.seams, "kodiak", items);
    ASSERT_TRUE(removed.ok());
    // Each requested item gets an outcome, in the order of the request, whether it was moved or
    // refused.
    ASSERT_EQ(removed.value().items.size(), items.size());
    EXPECT_TRUE(removed.value().items[0].done) << removed.value().items[0].error;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& outcome = removed.value().items[i + 1];
        EXPECT_FALSE(outcome.done) << cases[i].item.path;
        EXPECT_NE(outcome.error.find(cases[i].why), std::string::npos)
            << cases[i].item.path << ": " << outcome.error;
    }
    EXPECT_TRUE(m.files.exists("C:\\Users\\Someone\\Documents"));
    // The folder holding a link is refused whole: its ordinary files stay as well.
    EXPECT_TRUE(m.files.exists("C:\\Program Files\\Kodiak\\plugins\\eq.dll"));
    // Refused items are not written to the manifest, so a restore or a recovery does not come
    // across them.
    EXPECT_EQ(m.manifest(removed.value().quarantine).items.size(), 1u);
}

// What the deny check reads from the system (every installed program) is read once for all
// the items of a removal, not once an item.
TEST(Quarantine, OneRemovalAsksTheSystemOnce) {
    Machine m;
    // From here the check hands out a copy for each removal instead of returning null.
    m.deny.settles = true;
    m.deny.denied = {"D:\\Data\\Kodiak"};
    auto removed = quarantine_items(m.seams, "kodiak",
                                    {item("C:\\Program Files\\Kodiak", ItemKind::Folder),
                                     item("D:\\Data\\Kodiak", ItemKind::Folder),
                                     item("HKLM\\Software\\Kodiak", ItemKind::RegistryKey)});
    ASSERT_TRUE(removed.ok());
    // Three items but one copy, and no question to the original object. Asking it for each item
    // would raise the second counter to 3.
    EXPECT_EQ(m.deny.settled, 1);
    EXPECT_EQ(m.deny.asked, 0);
    const auto& items = removed.value().items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].done) << items[0].error;
    EXPECT_FALSE(items[1].done);
    // The reason given by the deny check is passed on in the item's error.
    EXPECT_NE(items[1].error.find("every program shares"), std::string::npos) << items[1].error;
    EXPECT_TRUE(items[2].done) << items[2].error;
    EXPECT_TRUE(m.files.exists("D:\\Data\\Kodiak\\library.db"));
}

TEST(Quarantine, RestoreRefusesOnlyTheItemsWhoseplaceIsTakenAgain) {
    Machine m;
    const auto before = m.state();
    auto removed = quarantine_items(m.seams, "kodiak", Machine::items());
    ASSERT_TRUE(removed.ok());
    const std::string id = removed.value().quarantine;
    // A fresh install put a folder and a key where two of the items were.
    m.files.file("C:\\Program Files\\Kodiak\\new.txt", "new");
    // The key has the old name but a different value, so a restore that merged would leave two
    // values here.
    m.registry.key(RootKey::CurrentUser, "Software\\Kodiak Tunes").values["Fresh"] =
        MemoryRegistry::dword(1);

    auto restored = restore_items(m.seams, id, std::nullopt);
    ASSERT_TRUE(restored.ok());
    std::map<std::string, bool> done;
    for (const auto& item : restored.value()) done[item.path] = item.done;
    EXPECT_FALSE(done["C:\\Program Files\\Kodiak"]);
    EXPECT_FALSE(done["HKCU\\Software\\Kodiak Tunes"]);
    EXPECT_TRUE(done["D:\\Data\\Kodiak"]);
    EXPECT_TRUE(done["HKLM\\Software\\Kodiak\\Tunes"]);
    // The two entries are the folder and new.txt. More would mean that old files were mixed into
    // the new install.
    EXPECT_EQ(m.files.tree("C:\\Program Files\\Kodiak").size(), 2u);  // the new folder, untouched
    EXPECT_EQ(m.registry.find(RootKey::CurrentUser, "Software\\Kodiak Tunes")->values.size(), 1u);

    // Still in the quarantine, and restorable once the place is free again.
    const Manifest left = m.manifest(id);
    // The manifest is updated item by item: the refused folder stays moved, the restored one is
    // marked as such, and a later call can pick up what is left.
    EXPECT_EQ(left.items[0].state, ItemState::Moved);
    EXPECT_EQ(left.items[1].state, ItemState::Restored);
    // The file goes before its folder, and after both are gone the place is free again.
    m.files.delete_file("C:\\Program Files\\Kodiak\\new.txt");
    m.files.remove_folder("C:\\Program Files\\Kodiak");
    // The path is written in lower case on purpose: items are found without regard to case, as
    // Windows treats paths. Only the named item is answered, and the refused key stays behind.
    auto again = restore_items(m.seams, id, std::vector<std::string>{"c:\\program files\\kodiak"});
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(again.value().size(), 1u);
    EXPECT_TRUE(again.value()[0].done) << again.value()[0].error;
    EXPECT_EQ(m.files.tree("C:\\Program Files\\Kodiak"), before.install);
    // As a folder name under the root, ".." would lead to the parent folder, so it must not pass
    // as a quarantine id.
    EXPECT_FALSE(restore_items(m.seams, "..", std::nullopt).ok());
}

// A removal that ends after its first move, at each kind of first item: the next recovery puts
// everything back, and the quarantine goes.
TEST(Quarantine, InterruptedRemovalIsRolledBackWithNothingLost) {
    for (std::size_t first = 0; first < Machine::items().size(); ++first) {
        // A new machine for each round, because the comparison needs leftovers that no earlier
        // round has touched.
        Machine m;
        const auto before = m.state();
        auto items = Machine::items();
        // Rotation brings each item to the front once and keeps the rest in turn. With first at 2
        // the order is 2, 3, 4, 0, 1, so the shortcut is the one moved before the break.
        std::rotate(items.begin(), items.begin() + static_cast<long>(first), items.end());
        EXPECT_THROW(quarantine_items(m.seams, "kodiak", items, [] { throw CrashHere{}; }),
                     CrashHere);
        auto listed = list_quarantines(m.seams);
        ASSERT_TRUE(listed.ok());
        ASSERT_EQ(listed.value().size(), 1u);
        EXPECT_EQ(listed.value()[0].phase, Phase::Planned);
        // The first item's new state reached the manifest before the hook ran, while the second is
        // still only planned. Recovery depends on this record to know what to put back.
        EXPECT_EQ(listed.value()[0].items[0].state, ItemState::Moved);
        EXPECT_EQ(listed.value()[0].items[1].state, ItemState::Planned);

        recover_interrupted(m.seams);
        expect_same(before, m.state());
        // One entry is the root itself, so the folder of the broken-off removal is gone.
        EXPECT_EQ(m.files.tree(kRoot).size(), 1u) << first;
        ASSERT_FALSE(m.log.empty());
        EXPECT_NE(m.log.back().find("rolled back"), std::string::npos) << m.log.back();
    }
}

// The states a process can leave an item in between two manifest writes: copied in part from
// another volume, copied whole with the original deleted in part, a key saved but not deleted,
// or deleted with the manifest still saying planned.
TEST(Quarantine, RecoverySettlesEachHalfDoneItem) {
    Machine m;
    // A nested second file lets the original be deleted in part further down.
    m.files.file("D:\\Data\\Kodiak\\more\\b.bin", "bbbb");
    const auto before = m.state();
    Manifest manifest;
    manifest.id = "2026-12-11-kodiak";
    manifest.program = "kodiak";
    manifest.created = kNow;
    manifest.date = "2026-12-11T14:40:00Z";
    for (const auto& item : Machine::items()) {
        // Every item is recorded as planned, so recovery cannot go by the states alone and must
        // look at what lies in the quarantine and at the old places.
        manifest.items.push_back({item.path, item.kind, std::nullopt, ItemState::Planned, {}});
    }
    const std::string folder = std::string(kRoot) + "\\" + manifest.id;
    m.files.folder(folder);
    // The manifest is written before anything is moved below, as a removal leaves it: a plan on
    // disk with the work partly done.
    m.files.replace_text(folder + "\\manifest.json", manifest_text(manifest));
    // 1: the install folder was renamed, the manifest not yet written.
    ASSERT_TRUE(m.files.rename("C:\\Program Files\\Kodiak", folder + "\\1").moved);
    // 2: copied whole, then the original deleted in part.
    m.files.folder(folder + "\\2\\more");
    m.files.file(folder + "\\2\\library.db", m.files.find("D:\\Data\\Kodiak\\library.db")->bytes);
    m.files.file(folder + "\\2\\more\\b.bin", "bbbb");
    // The original now lacks more\b.bin, and the copy is the only complete one. Recovery that kept
    // the original because its folder still exists would lose this file.
    m.files.delete_file("D:\\Data\\Kodiak\\more\\b.bin");
    m.files.remove_folder("D:\\Data\\Kodiak\\more");
    // 4: saved, then deleted in part. 5: saved and deleted.
    for (std::size_t i : {3u, 4u}) {
        const auto path = parse_key_path(manifest.items[i].path);
        auto saved = export_registry_key(m.registry, *path);
        ASSERT_TRUE(saved.ok()) << saved.error();
        m.files.replace_text(folder + "\\" + std::to_string(i + 1) + ".reg.json",
                             export_text(saved.value()));
    }
    // The first entry removes only Skins below Tunes, so that key survives in part. The second
    // removes the whole Kodiak Tunes key, which then exists only in its saved form.
    for (auto [root, parent, name] :
         {std::tuple{RootKey::LocalMachine, "Software\\Kodiak\\Tunes", "Skins"},
          std::tuple{RootKey::CurrentUser, "Software", "Kodiak Tunes"}}) {
        // Declared inside the loop, so the handle to one parent is closed before the next is
        // opened.
        platform::UniqueRegKey key(m.registry);
        ASSERT_EQ(key.open_for_write(root, parent), platform::kRegOk);
        ASSERT_EQ(m.registry.delete_tree(key.get(), name), platform::kRegOk);
    }

    recover_interrupted(m.seams);
    auto after = m.state();
    expect_same(before, after);
    EXPECT_FALSE(m.files.exists(folder));
}

TEST(Quarantine, PurgesOnlyFinishedQuarantinesOlderThanTheSetting) {
    Machine m;
    auto old_one = quarantine_items(m.seams, "kodiak", {Machine::items()[0]});
    // The clock moves 20 days on between the first removal and the other two, so their ages differ
    // when the purge runs.
    m.now += 20 * 86400;
    auto newer = quarantine_items(m.seams, "kodiak", {Machine::items()[1]});
    // The hook breaks this removal off after its move, which leaves a quarantine still in the
    // planned phase.
    EXPECT_THROW(
        quarantine_items(m.seams, "other", {Machine::items()[3]}, [] { throw CrashHere{}; }),
        CrashHere);
    ASSERT_TRUE(old_one.ok() && newer.ok());
    m.now += 11 * 86400;  // 31 and 11 days on
    // Of the finished quarantines, the one aged 31 days is over the limit of 30 and the one aged
    // 11 is not, so one is purged.
    EXPECT_EQ(purge_quarantines(m.seams, 30), 1);
    EXPECT_FALSE(m.files.exists(std::string(kRoot) + "\\" + old_one.value().quarantine));
    EXPECT_TRUE(m.files.exists(std::string(kRoot) + "\\" + newer.value().quarantine));
    EXPECT_EQ(list_quarantines(m.seams).value().size(), 2u);  // the planned one waits for recovery
    EXPECT_NE(m.log.back().find("purged " + old_one.value().quarantine), std::string::npos)
        << m.log.back();
    EXPECT_NE(m.log.back().find("older than 30 days"), std::string::npos);

    // Without a setting the default is 30 days. Fractions fall to whole days, as 45.4 becomes 45,
    // and values outside the range go to its nearest end. 1e12 does not fit an int, so it has to
    // be limited before conversion. NaN fails every comparison and would pass a plain range check,
    // so it gets the default.
    EXPECT_EQ(purge_days_from(std::nullopt), 30);
    EXPECT_EQ(purge_days_from(0.0), kMinPurgeDays);
    EXPECT_EQ(purge_days_from(45.4), 45);
    EXPECT_EQ(purge_days_from(1e12), kMaxPurgeDays);
    EXPECT_EQ(purge_days_from(std::nan("")), 30);
}

TEST(QuarantineManifest, ReadsBackWhatItWritesAndRefusesTheRest) {
    Manifest manifest{
        "2026-12-11-k",
        "k",
        "2026-12-11T14:40:00Z",
        kNow,
        Phase::Planned,
        {{"C:\\A", ItemKind::Folder, 12, ItemState::Moved, {}},
         {"HKLM\\Software\\K", ItemKind::RegistryKey, std::nullopt, ItemState::Planned, "denied"}}};
    auto back = parse_manifest(manifest_text(manifest));
    ASSERT_TRUE(back.ok()) << back.error();
    // The texts are compared, which covers each field that the format stores.
    EXPECT_EQ(manifest_text(back.value()), manifest_text(manifest));
    // In turn: no JSON, JSON that is not an object, another version, and the right version with
    // fields left out.
    for (const char* bad : {"", "[]", "{\"version\":2}", "{\"version\":1,\"id\":\"x\"}"}) {
        EXPECT_FALSE(parse_manifest(bad).ok()) << bad;
    }
    std::string unknown_state = manifest_text(manifest);
    // The 7 characters are the word and its two quotes. The phase is planned, so the first match
    // is the state of the first item.
    unknown_state.replace(unknown_state.find("\"moved\""), 7, "\"gone\"");
    EXPECT_FALSE(parse_manifest(unknown_state).ok());

    // HKLM32 stands for the 32-bit view, so WOW6432Node goes in after Software, and under System
    // it has no meaning here. Long hive names are read in any case. A trailing or doubled
    // backslash leaves an empty part and is refused, as is Software itself, which is not a key of
    // one program.
    struct KeyCase {
        const char* text;
        std::optional<std::string> path;
    } key_cases[] = {
        {"HKLM\\Software\\Kodiak", "Software\\Kodiak"},
        {"hkey_current_user\\Software\\Kodiak\\Tunes", "Software\\Kodiak\\Tunes"},
        {"HKLM64\\Software\\Kodiak", "Software\\Kodiak"},
        {"HKLM32\\Software\\Kodiak", "Software\\WOW6432Node\\Kodiak"},
        {"HKLM32\\System\\Kodiak", std::nullopt},
        {"HKLM\\Software", std::nullopt},
        {"HKLM\\Software\\", std::nullopt},
        {"HKLM\\Software\\\\Kodiak", std::nullopt},
        {"HKCR\\Kodiak\\Shell", std::nullopt},
        {"Software\\Kodiak", std::nullopt},
    };
    for (const auto& c : key_cases) {
        const auto parsed = parse_key_path(c.text);
        // Only the path is compared here; the hive is not.
        EXPECT_EQ(parsed ? std::optional(parsed->path) : std::nullopt, c.path) << c.text;
    }

    // Names that are not valid UTF-16 and every byte value survive the saved form.
    const ExportedKey key{
        u"K\xD800", {{u"\xDC00v", 3, {0, 1, 0xFE, 0xFF}}, {u"", 0, {}}}, {{u"sub", {}, {}}}};
    // The names hold half of a surrogate pair each, which has no UTF-8 form, so the text must
    // carry names in some way that does not convert them. A value with an empty name and no data
    // has to come back too.
    auto key_back = parse_export(export_text(key));
    ASSERT_TRUE(key_back.ok()) << key_back.error();
    EXPECT_EQ(key_back.value(), key);
}

TEST(QuarantineRoot, UsesOnlyFoldersNobodyElseCanChange) {
    MemoryPrivateFiles files;
    // The one fake serves as both of the file interfaces that the lookup takes.
    auto root = quarantine_root(files, files, "Tidewick");
    ASSERT_TRUE(root.ok()) << root.error();
    EXPECT_EQ(root.value(), kRoot);
    // Two folders are made: Tidewick below ProgramData, and Quarantine inside it.
    EXPECT_EQ(files.made.size(), 2u);
    EXPECT_TRUE(quarantine_root(files, files, "Tidewick").ok()) << "found again as its own";

    // A Tidewick folder a user made first (ProgramData lets users add folders) is not used.
    MemoryPrivateFiles planted;
    auto users_own = MemoryPrivateFiles::protected_list();
    // The rest of the access list is the protected one and just the owner differs. On Windows an
    // owner can rewrite the permissions, so a correct list alone is not enough.
    users_own.owner = "S-1-5-21-9-9-9-1002";
    planted.add("C:\\ProgramData\\Tidewick", users_own);
    EXPECT_FALSE(quarantine_root(planted, planted, "Tidewick").ok());
    MemoryPrivateFiles linked;
    linked.states["C:\\ProgramData\\Tidewick"] = {true, true, true, false, false};
    EXPECT_FALSE(quarantine_root(linked, linked, "Tidewick").ok());
}

// Runs one command by name and turns its record into a result. Exactly one answer is required, so
// a command that stays silent or answers twice fails the test even if its content is right.
Answer call(CommandTable& table, std::string_view name, const nlohmann::json& args,
            TaskRunner& tasks) {
    const auto record = testing::call_command(table, name, args.dump(), &tasks);
    EXPECT_TRUE(record.handled) << name;
    EXPECT_EQ(record.answers, 1) << name;
    if (record.ok) return *record.ok;
    return Error{record.error.value_or("no answer")};
}

// The page's removal takes only what the last scan proposed for that program; the answers carry
// what the page builds on.
TEST(QuarantineCommands, RemoveTakesOnlyTheScansProposalsAndListShowsThem) {
    Machine m;
    auto proposals = std::make_shared<app::LeftoverProposals>();
    // The scan proposed the install folder and the machine key for the id "kodiak", and nothing
    // for other ids.
    proposals->keep("kodiak", {Machine::items()[0], Machine::items()[3]});
    TaskRunner tasks;
    app::QuarantineCommands commands(m.seams, tasks, proposals, [] { return 40.0; });
    // The shortcut exists and could be moved, but it is not among the kept proposals. It shows
    // that the page cannot widen a removal by naming further paths.
    const nlohmann::json args = {
        {"id", "kodiak"},
        {"items",
         {{{"path", "C:\\Program Files\\Kodiak"}, {"kind", "folder"}},
          {{"path", "HKLM\\Software\\Kodiak\\Tunes"}, {"kind", "registry-key"}},
          {{"path", "C:\\Users\\Someone\\Desktop\\Kodiak.lnk"}, {"kind", "shortcut"}}}}};
    auto removed = call(commands, "leftovers_remove", args, tasks);
    ASSERT_TRUE(removed.ok()) << removed.error();
    const auto& items = removed.value()["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0]["done"].get<bool>());
    EXPECT_TRUE(items[1]["done"].get<bool>());
    EXPECT_FALSE(items[2]["done"].get<bool>());
    EXPECT_NE(items[2]["error"].get<std::string>().find("did not propose"), std::string::npos);
    EXPECT_TRUE(m.files.exists("C:\\Users\\Someone\\Desktop\\Kodiak.lnk"));
    // Another program's id does not reach this one's proposals.
    auto other = call(
        commands, "leftovers_remove",
        {{"id", "other"}, {"items", {{{"path", "D:\\Data\\Kodiak"}, {"kind", "folder"}}}}}, tasks);
    // The command itself succeeds and the refusal sits on the item. As nothing was moved, the
    // quarantine is null.
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other.value()["items"][0]["done"].get<bool>());
    EXPECT_TRUE(other.value()["quarantine"].is_null());

    auto listed = call(commands, "quarantine_list", nlohmann::json::object(), tasks);
    ASSERT_TRUE(listed.ok());
    const auto expected = nlohmann::ordered_json::parse(R"({"quarantines": [{
        "id": "2026-12-11-kodiak", "program": "kodiak", "date": "2026-12-11T14:40:00Z",
        "state": "moved", "items": [
            {"path": "C:\\Program Files\\Kodiak", "kind": "folder", "sizeKb": 3, "state": "moved"},
            {"path": "HKLM\\Software\\Kodiak\\Tunes", "kind": "registry-key", "sizeKb": null,
             "state": "moved"}]}]})");
    // The refused shortcut is absent from the listing, and a registry key has a null size where
    // the folder shows 3.
    EXPECT_EQ(listed.value(), expected);

    auto restored =
        call(commands, "quarantine_restore", {{"quarantine", "2026-12-11-kodiak"}}, tasks);
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(restored.value()["items"].size(), 2u);
    EXPECT_TRUE(m.files.exists("C:\\Program Files\\Kodiak\\kodiak.log"));
    // The id has to be a string, so a number is answered with an error.
    EXPECT_FALSE(call(commands, "quarantine_restore", {{"quarantine", 3}}, tasks).ok());
}

// What removal refuses even before the finder's deny-list is wired in.
TEST(QuarantineCommands, BaseDenyCheckKeepsTheSharedPlaces) {
    app::BaseDenyCheck deny;
    // A shared place is denied while one program's folder or key below it is allowed: Roaming is
    // kept, Roaming\Kodiak is not. Below the Windows folder even a deeper path is denied, and so
    // is a folder directly on a drive. WOW6432Node follows the same pattern as Software: the node
    // and its Policies key are kept, its Kodiak key is not.
    struct Case {
        const char* path;
        ItemKind kind;
        bool denied;
    } cases[] = {
        {"C:\\", ItemKind::Folder, true},
        {"C:\\Program Files", ItemKind::Folder, true},
        {"D:\\Games", ItemKind::Folder, true},
        {"C:\\Windows\\System32\\Kodiak", ItemKind::Folder, true},
        {"C:\\Users\\Someone", ItemKind::Folder, true},
        {"C:\\Users\\Someone\\Documents", ItemKind::Folder, true},
        {"C:\\Users\\Someone\\AppData\\Roaming", ItemKind::Folder, true},
        {"C:\\Users\\Someone\\AppData\\Roaming\\Kodiak", ItemKind::Folder, false},
        {"C:\\Program Files\\Kodiak", ItemKind::Folder, false},
        {"HKLM\\Software", ItemKind::RegistryKey, true},
        {"HKLM\\Software\\Microsoft", ItemKind::RegistryKey, true},
        {"HKCU\\Software\\Classes", ItemKind::RegistryKey, true},
        {"HKLM\\Software\\WOW6432Node", ItemKind::RegistryKey, true},
        {"HKLM\\Software\\WOW6432Node\\Policies", ItemKind::RegistryKey, true},
        {"HKLM\\Software\\WOW6432Node\\Kodiak", ItemKind::RegistryKey, false},
        {"HKCU\\Software\\Kodiak\\Tunes", ItemKind::RegistryKey, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deny.is_denied(item(c.path, c.kind)).has_value(), c.denied) << c.path;
    }
}

// The profile list names profiles as "%SystemDrive%\\…": removal reads them with the drive
// the Windows folder is on, so a profile outside C:\\Users is kept like any other.
TEST(QuarantineCommands, SystemDenyCheckKeepsProfilesTheListNamesByTheSystemDrive) {
    MemoryRegistry registry;
    registry
        .key(RootKey::LocalMachine,
             "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1")
        .values["ProfileImagePath"] =
        MemoryRegistry::sz("%SystemDrive%\\Profiles\\bob", platform::kRegExpandSz);
    testing::FakeLauncher launcher;
    platform::Seams os{registry, testing::empty_file_system(), launcher};
    platform::KnownPlaces places;
    // The drive for %SystemDrive% is taken from this path. It must be set before the check is
    // built, because the lambda captures a copy of places.
    places.windows = "C:\\Windows";
    app::SystemDenyCheck deny(os, [places] { return places; });
    // The profile list is consulted through the check made for one removal, which has to exist
    // here: null would mean that there is no such copy.
    const auto check = deny.for_one_removal();
    ASSERT_NE(check, nullptr);
    // The listed profile expands to C:\Profiles\bob and is kept. The rule covers the profile
    // folder itself and does not extend to a program's folder inside it.
    EXPECT_TRUE(check->is_denied(item("C:\\Profiles\\bob", ItemKind::Folder)).has_value());
    EXPECT_FALSE(check->is_denied(item("C:\\Profiles\\bob\\Kodiak", ItemKind::Folder)).has_value());
}

}  // namespace
}  // namespace tw::leftovers
