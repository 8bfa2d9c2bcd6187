/*
 * Runs the program scan against an in-memory registry: a test fills keys below the Uninstall
 * paths, scans, and compares the resulting list. The expectations depend on the order of the
 * steps: system components are filtered before duplicates are dropped, the earlier row wins, and
 * the result comes out sorted by lowercase name. read_program is tested apart, since it fetches
 * one entry by id without filtering or de-duplication. The registry's call counters keep running
 * between scans of one test, so later limits include earlier calls.
 */
#include <gtest/gtest.h>

#include "inventory/scan.h"
#include "memory_registry.h"

namespace tw::inventory {
namespace {

using platform::RootKey;
using testing::MemoryRegistry;

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstall32 =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// GoogleTest builds a new fixture object for each test, so reg starts empty and no entries leak
// from one test into another.
class ScanTest : public ::testing::Test {
  protected:
    // Returns the key so that a test can add further values to it. The name is the one value an
    // entry needs to be listed.
    MemoryRegistry::Key& entry(RootKey root, const char* path, const std::string& subkey,
                               const std::string& name) {
        auto& k = reg.key(root, std::string(path) + "\\" + subkey);
        k.values["DisplayName"] = MemoryRegistry::sz(name);
        return k;
    }
    // Scanning through this helper adds a handle check to the test. The check is an EXPECT, so the
    // list is still returned and compared when a key was left open.
    std::vector<Program> scan(ShowSystem show = ShowSystem::No) {
        auto programs = scan_programs(reg, show);
        EXPECT_EQ(reg.open_keys(), 0) << "every opened key is closed";
        return programs;
    }
    // Keeps the order of the list, so comparing names also checks the sorting.
    static std::vector<std::string> names(const std::vector<Program>& ps) {
        std::vector<std::string> out;
        for (const auto& p : ps) out.push_back(p.display_name);
        return out;
    }
    MemoryRegistry reg;
};

TEST_F(ScanTest, NothingToOpenGivesAnEmptyList) {
    // Asking for system components too shows that the list is empty because the keys are missing,
    // not because something was filtered out.
    EXPECT_TRUE(scan(ShowSystem::Yes).empty());
}

TEST_F(ScanTest, ReadsEveryFieldAsStored) {
    // The name is stored with outer blanks, among them a no-break space (C2 A0) and a tab, and
    // must come out trimmed. The publisher below keeps its spaces, because only the name is
    // trimmed.
    auto& k = entry(RootKey::LocalMachine, kUninstall, "Lumen", "  \xC2\xA0Lumen Reader\t");
    k.values["Publisher"] = MemoryRegistry::sz(" Lumen Labs ");
    k.values["DisplayVersion"] = MemoryRegistry::multi_sz({"2.0", "beta"});
    k.values["InstallDate"] = MemoryRegistry::sz("20240131");
    // A stored empty string must come back as "", not as an absent field.
    k.values["InstallLocation"] = MemoryRegistry::sz("");
    k.values["UninstallString"] =
        MemoryRegistry::sz("%ProgramFiles%\\Lumen\\uninst.exe", platform::kRegExpandSz);
    k.values["QuietUninstallString"] = MemoryRegistry::sz("\"C:\\L\\uninst.exe\" /S");
    k.values["EstimatedSize"] = MemoryRegistry::dword(1234);
    // A nonzero dword counts as true, so 7 works like 1, while the 0 below gives false.
    k.values["WindowsInstaller"] = MemoryRegistry::dword(7);
    k.values["SystemComponent"] = MemoryRegistry::dword(0);

    auto ps = scan();
    ASSERT_EQ(ps.size(), 1u);
    const Program& p = ps[0];
    // The id is the hive name, the path and the subkey joined by backslashes; read_program takes
    // the same form.
    EXPECT_EQ(p.id, std::string("HKLM\\") + kUninstall + "\\Lumen");
    EXPECT_EQ(p.display_name, "Lumen Reader");
    EXPECT_EQ(p.publisher, " Lumen Labs ");
    EXPECT_EQ(p.display_version, "2.0\nbeta");
    EXPECT_EQ(p.install_date, "20240131");
    EXPECT_EQ(p.install_location, "");
    // The environment reference stays unexpanded even though the value is stored as REG_EXPAND_SZ.
    EXPECT_EQ(p.uninstall_string, "%ProgramFiles%\\Lumen\\uninst.exe");
    EXPECT_EQ(p.quiet_uninstall_string, "\"C:\\L\\uninst.exe\" /S");
    EXPECT_EQ(p.estimated_size_kb, 1234u);
    EXPECT_TRUE(p.windows_installer);
    EXPECT_FALSE(p.system_component);
    EXPECT_FALSE(p.is_protected);
    EXPECT_EQ(p.hive, "HKLM");
    EXPECT_EQ(p.category, "Other");
}

TEST_F(ScanTest, UnacceptedValueTypesAreAbsent) {
    auto& a = entry(RootKey::CurrentUser, kUninstall, "A", "Alpha");
    // The data is a plain 5, but a qword is not accepted for the size, so the field is absent
    // instead of 5. Likewise the text "1" does not set a flag and a dword is no publisher.
    a.values["EstimatedSize"] = MemoryRegistry::raw(platform::kRegQword, {5, 0, 0, 0, 0, 0, 0, 0});
    a.values["WindowsInstaller"] = MemoryRegistry::sz("1");
    a.values["Publisher"] = MemoryRegistry::dword(3);
    auto& b = entry(RootKey::CurrentUser, kUninstall, "B", "Beta");
    b.values["EstimatedSize"] = MemoryRegistry::sz("100");
    auto& c = entry(RootKey::CurrentUser, kUninstall, "C", "Gamma");
    c.values["EstimatedSize"] = MemoryRegistry::dword(0);

    auto ps = scan();
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(ps[0].estimated_size_kb, std::nullopt);
    EXPECT_FALSE(ps[0].windows_installer);
    EXPECT_EQ(ps[0].publisher, std::nullopt);
    EXPECT_EQ(ps[1].estimated_size_kb, std::nullopt);
    // A dword of zero is a known size and must stay distinct from an absent one.
    EXPECT_EQ(ps[2].estimated_size_kb, 0u);
    EXPECT_EQ(ps[0].hive, "HKCU");
}

TEST_F(ScanTest, EntriesWithoutUsableNameAreNeverListed) {
    reg.key(RootKey::LocalMachine, std::string(kUninstall) + "\\NoName").values["Publisher"] =
        MemoryRegistry::sz("P");
    // E3 80 80 is the ideographic space U+3000. Trimming leaves nothing of this name, so the entry
    // counts as unnamed.
    entry(RootKey::LocalMachine, kUninstall, "Blank", " \t\xE3\x80\x80 ");
    reg.key(RootKey::LocalMachine, std::string(kUninstall) + "\\Number").values["DisplayName"] =
        MemoryRegistry::dword(1);
    entry(RootKey::LocalMachine, kUninstall, "NoUninstaller", "Kept");  // no UninstallString
    EXPECT_EQ(names(scan(ShowSystem::Yes)), std::vector<std::string>{"Kept"});
}

TEST_F(ScanTest, SystemComponentsHiddenUnlessAskedAndAlwaysProtected) {
    entry(RootKey::LocalMachine, kUninstall, "Sys", "Core Piece").values["SystemComponent"] =
        MemoryRegistry::dword(1);
    // A visible twin of the hidden component in a later row must still be listed.
    entry(RootKey::CurrentUser, kUninstall, "Twin", "Core Piece");

    auto hidden = scan(ShowSystem::No);
    // One entry is left only if the hidden component is removed before duplicates are looked for.
    // In the other order it would displace its twin and then vanish itself, leaving an empty list.
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].hive, "HKCU");
    EXPECT_FALSE(hidden[0].is_protected);

    auto shown = scan(ShowSystem::Yes);
    ASSERT_EQ(shown.size(), 1u);  // now the component is kept first and the twin is a duplicate
    EXPECT_EQ(shown[0].hive, "HKLM");
    EXPECT_TRUE(shown[0].system_component);
    EXPECT_TRUE(shown[0].is_protected);
}

TEST_F(ScanTest, DuplicatesKeepTheEarliestRow) {
    // Leaves the Publisher value out when pub is nullopt, so that a missing publisher and a stored
    // empty one can be compared.
    auto same = [&](RootKey root, const char* path, const char* sub, const char* name,
                    std::optional<const char*> pub, const char* ver) {
        auto& k = entry(root, path, sub, name);
        if (pub) k.values["Publisher"] = MemoryRegistry::sz(*pub);
        k.values["DisplayVersion"] = MemoryRegistry::sz(ver);
    };
    same(RootKey::CurrentUser, kUninstall, "u", "Quay", "Q Ltd", "1.0");
    same(RootKey::LocalMachine, kUninstall32, "w", "Quay", "Q Ltd", "1.0");
    same(RootKey::LocalMachine, kUninstall, "m", "Quay", "Q Ltd", "1.0");
    same(RootKey::LocalMachine, kUninstall, "v2", "Quay", "Q Ltd", "2.0");    // other version
    same(RootKey::LocalMachine, kUninstall, "case", "QUAY", "q ltd", "2.0");  // case only
    same(RootKey::LocalMachine, kUninstall, "np", "Solo", std::nullopt, "1");
    same(RootKey::LocalMachine, kUninstall, "ep", "Solo", "", "1");              // empty == missing
    same(RootKey::LocalMachine, kUninstall, "vc", "Solo", std::nullopt, "1.0");  // version exact

    auto ps = scan();
    // Eight entries shrink to four. The HKLM row "m" wins over "w" and "u" although it was created
    // after them, so the order of the scanned keys decides, not the order of creation. "v2"
    // absorbs "case" and "np" absorbs "ep", while "1" and "1.0" stay two versions.
    ASSERT_EQ(ps.size(), 4u);
    EXPECT_EQ(ps[0].id, std::string("HKLM\\") + kUninstall + "\\m");
    EXPECT_EQ(ps[1].id, std::string("HKLM\\") + kUninstall + "\\v2");
    EXPECT_EQ(ps[2].id, std::string("HKLM\\") + kUninstall + "\\np");
    EXPECT_EQ(ps[3].id, std::string("HKLM\\") + kUninstall + "\\vc");
}

TEST_F(ScanTest, DedupKeyUsesUnicodeLowercase) {
    // Name and publisher are lowercased but the version is kept as it is. A capital sigma at the
    // end of a word has to become ς, not σ, which a letter-by-letter mapping would miss.
    EXPECT_EQ(dedup_key("ΟΔΟΣ", std::string("ÄB"), std::string("V1")), "οδος|äb|V1");
    // Absent parts leave their separators in place, which gives the same key as empty strings.
    EXPECT_EQ(dedup_key("x", std::nullopt, std::nullopt), "x||");
}

TEST_F(ScanTest, SortsByLowercaseBytesAndIsStable) {
    const char* in[] = {"zeta", "Éclair",    "apple",  "Apple", "10 Tools",
                        "Beta", "apple pie", "_under", "Zulu"};
    int i = 0;
    for (const char* n : in) {
        // Distinct versions, so that apple and Apple are two programs, not duplicates.
        const std::string sub = "k" + std::to_string(i++);
        entry(RootKey::LocalMachine, kUninstall, sub, n).values["DisplayVersion"] =
            MemoryRegistry::sz(sub);
    }
    // Lowercase bytes decide: "1" is 0x31, "_" is 0x5F and "a" is 0x61, so the underscore falls
    // between digits and letters. "é" starts with 0xC3 and lands after "z". "apple" and "Apple"
    // compare equal and keep the order in which they were added.
    EXPECT_EQ(names(scan()),
              (std::vector<std::string>{"10 Tools", "_under", "apple", "Apple", "apple pie", "Beta",
                                        "zeta", "Zulu", "Éclair"}));
}

TEST_F(ScanTest, UnreadablePartsAreSkipped) {
    entry(RootKey::LocalMachine, kUninstall, "a", "One");
    entry(RootKey::LocalMachine, kUninstall, "b", "Two");  // index 1 fails to enumerate
    entry(RootKey::LocalMachine, kUninstall, "c", "Three").deny_open = true;
    entry(RootKey::LocalMachine, kUninstall, "d", "Four");
    // A name with an unpaired surrogate cannot be written as an id: skipped.
    auto& bad =
        reg.key(RootKey::LocalMachine, kUninstall)
            .subkeys.emplace_back(std::u16string{u'x', char16_t(0xD800)}, MemoryRegistry::Key{});
    bad.second.values["DisplayName"] = MemoryRegistry::sz("Bad Name");
    // Refuses the whole key, yet "Five" from the other HKCU path must still be listed: one closed
    // key does not end the scan.
    reg.key(RootKey::CurrentUser, kUninstall).deny_open = true;
    entry(RootKey::CurrentUser, kUninstall32, "e", "Five");
    reg.failing_enum_indexes = {1};
    // "Four" comes after the failing index and after the subkey that can't be opened, so its
    // presence shows that the enumeration went on past both.
    EXPECT_EQ(names(scan()), (std::vector<std::string>{"Five", "Four", "One"}));
}

// A key deleted while it is enumerated makes every later call fail the same way, whatever the
// index: the enumeration ends there instead of running through every 32-bit index.
TEST_F(ScanTest, EnumerationEndsOnErrorsThatDoNotDependOnTheIndex) {
    for (const platform::RegStatus status :
         {platform::kErrorKeyDeleted, platform::kErrorInvalidHandle}) {
        SCOPED_TRACE(status);
        // A new registry for each status, so that entries and call counts from the previous round
        // don't carry over.
        MemoryRegistry fresh;
        fresh.key(RootKey::LocalMachine, std::string(kUninstall) + "\\a").values["DisplayName"] =
            MemoryRegistry::sz("One");
        fresh.key(RootKey::LocalMachine, std::string(kUninstall) + "\\b").values["DisplayName"] =
            MemoryRegistry::sz("Two");
        fresh.enum_failure_after = std::pair{1u, status};
        const auto programs = scan_programs(fresh, ShowSystem::Yes);
        EXPECT_EQ(names(programs), (std::vector<std::string>{"One"}));
        // The limit covers the calls for all scanned keys together, so there is no room for
        // retrying index after index.
        EXPECT_LT(fresh.enum_calls(), 10);
    }
}

// Any other failure skips its index only, but the enumeration never goes much beyond the
// subkey count, nor far at all when the count cannot be had.
TEST_F(ScanTest, EnumerationIsBoundedByTheSubkeyCount) {
    entry(RootKey::LocalMachine, kUninstall, "a", "One");
    // Access denied may concern a single subkey, so unlike the statuses above it does not end the
    // enumeration. The subkey count has to stop it instead.
    reg.enum_failure_after = std::pair{1u, platform::RegStatus{platform::kErrorAccessDenied}};
    EXPECT_EQ(names(scan()), (std::vector<std::string>{"One"}));
    EXPECT_LT(reg.enum_calls(), 2000);
    reg.subkey_count_error = platform::kErrorAccessDenied;
    EXPECT_EQ(names(scan()), (std::vector<std::string>{"One"}));
    // The counter still includes the first scan, hence the 2000. The second scan has no subkey
    // count to go by and may add at most 2^20 + 1 calls, which makes 1050577 in all.
    EXPECT_LE(reg.enum_calls(), 2000 + (1 << 20) + 1);
}

// The batch reads the one entry it acts on from its own key: no de-duplication (the visible
// twin of a hidden entry is found), one entry's reads however large the registry.
TEST_F(ScanTest, ReadProgramReadsTheIdsOwnKeyOnly) {
    auto& hidden = entry(RootKey::LocalMachine, kUninstall, "Hidden", "Twin");
    hidden.values["SystemComponent"] = MemoryRegistry::dword(1);
    auto& visible = entry(RootKey::CurrentUser, kUninstall, "Visible", "Twin");
    visible.values["UninstallString"] = MemoryRegistry::sz("\"C:\\Twin\\uninstall.exe\"");
    // With this many neighbours, a lookup that scanned the list first would go far beyond the
    // query limit below.
    for (int i = 0; i < 2000; ++i) {
        entry(RootKey::LocalMachine, kUninstall, "Filler" + std::to_string(i), "Filler");
    }
    const std::string visible_id = std::string("HKCU\\") + kUninstall + "\\Visible";
    const int before = reg.query_calls();
    const auto program = read_program(reg, visible_id);
    // ReadsEveryFieldAsStored sets ten values on its entry, so one query for each of them just
    // fits this limit.
    EXPECT_LE(reg.query_calls() - before, 10);
    EXPECT_EQ(reg.open_keys(), 0);
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(program->id, visible_id);
    EXPECT_EQ(program->uninstall_string, "\"C:\\Twin\\uninstall.exe\"");
    EXPECT_FALSE(program->is_protected);
    ASSERT_TRUE(program->category.has_value());

    // An entry that the default scan hides can still be read by its id, and it comes back marked
    // as protected.
    const auto twin = read_program(reg, std::string("HKLM\\") + kUninstall + "\\Hidden");
    ASSERT_TRUE(twin.has_value());
    EXPECT_TRUE(twin->system_component);
    EXPECT_TRUE(twin->is_protected);

    // Only entries directly below the four Uninstall keys, under their own hive names.
    reg.key(RootKey::LocalMachine, "SOFTWARE\\Other\\Run").values["DisplayName"] =
        MemoryRegistry::sz("Not a program");
    entry(RootKey::LocalMachine, kUninstall, "Parent\\Child", "Nested");
    entry(RootKey::LocalMachine, kUninstall, "NoName", "  ");
    // Each id misses by one rule: a path outside Uninstall, a hive name that doesn't go with the
    // path, an entry one level too deep, a blank name, a subkey that doesn't exist, the Uninstall
    // key itself, or text without any id form. "Hidden" does exist under HKLM, so there the hive
    // name alone causes the refusal.
    for (const std::string& id :
         {std::string("HKLM\\SOFTWARE\\Other\\Run"), std::string("HKLM\\SOFTWARE\\Other"),
          std::string("HKLM-WOW64\\") + kUninstall + "\\Hidden",
          std::string("HKLM\\") + kUninstall + "\\Parent\\Child",
          std::string("HKLM\\") + kUninstall + "\\NoName",
          std::string("HKLM\\") + kUninstall + "\\Gone", std::string("HKLM\\") + kUninstall,
          std::string("nonsense")}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(read_program(reg, id).has_value());
    }
    // Refused ids must not leave a key open either.
    EXPECT_EQ(reg.open_keys(), 0);
}

TEST_F(ScanTest, EveryRecordGetsItsCategoryAndIdsAreUnique) {
    // The subkey name "a" is used under three different keys, so only the hive and path can tell
    // the ids apart.
    entry(RootKey::LocalMachine, kUninstall, "a", "OBS Studio");
    entry(RootKey::LocalMachine, kUninstall32, "a", "Speed").values["Publisher"] =
        MemoryRegistry::sz("Gears Ltd");
    entry(RootKey::CurrentUser, kUninstall, "a", "Security Update for Windows (KB5005565)");
    auto ps = scan();
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(ps[0].category, "Media");
    // Sorting puts the update second, since "se" comes before "sp". It is protected by its name
    // alone, without a SystemComponent value.
    EXPECT_EQ(ps[1].category, "Other");
    EXPECT_TRUE(ps[1].is_protected);
    // "Speed" alone holds no keyword; the match needs "Gears Ltd", so this also shows that the
    // scan hands the publisher to the category rules.
    EXPECT_EQ(ps[2].category, "Browsers");
    EXPECT_EQ(ps[2].id, std::string("HKLM-WOW64\\") + kUninstall32 + "\\a");
}

}  // namespace
}  // namespace tw::inventory
