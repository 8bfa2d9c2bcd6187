/*
 * Pins the text form of a program id and the JSON of a program. An id is a hive name, an uninstall
 * path and a subkey name joined by backslashes, and parsing must give back exactly the parts it
 * was built from. The JSON is compared as text, so key order counts too.
 */
#include <gtest/gtest.h>

#include "inventory/program.h"

namespace tw::inventory {
namespace {

TEST(ProgramId, BuildsFromRowAndSubkey) {
    // Rows are picked by their place in kHiveRows, so reordering that table breaks these
    // expectations: 2 is the HKCU row and 1 the HKLM-WOW64 row.
    EXPECT_EQ(make_program_id(kHiveRows[2], "Foo"),
              "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foo");
    EXPECT_EQ(make_program_id(kHiveRows[1], "Foo"),
              "HKLM-WOW64\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\"
              "Uninstall\\Foo");
}

TEST(ProgramId, RoundTripsEveryRowAndOddSubkeyNames) {
    // None of these names holds a backslash, which separates the parts of an id and cannot occur
    // in a registry key name.
    const char* names[] = {"Foo", "{1F2E3D4C-0000-1111-2222-333344445555}", "My App 1.2 (x64)",
                           "a.b;c,d&e", "Ünïcødé"};
    for (const HiveRow& row : kHiveRows) {
        for (const char* name : names) {
            SCOPED_TRACE(std::string(row.name) + " " + name);
            auto parsed = parse_program_id(make_program_id(row, name));
            ASSERT_TRUE(parsed.ok()) << parsed.error();
            EXPECT_EQ(parsed.value().root, row.root);
            EXPECT_EQ(parsed.value().parent_path, row.uninstall_path);
            EXPECT_EQ(parsed.value().subkey_name, name);
        }
    }
}

TEST(ProgramId, ParseErrors) {
    struct Case {
        const char* id;
        const char* error;
    } cases[] = {
        {"HKLM", "Invalid program id: HKLM"},
        {"", "Invalid program id: "},
        // the path check comes before the hive check
        {"BOGUS\\Foo", "Invalid program id path: BOGUS\\Foo"},
        {"HKLM\\Foo", "Invalid program id path: HKLM\\Foo"},
        {"hklm\\SOFTWARE\\Foo", "Unknown registry hive in id: hklm"},
        {"HKU\\S-1-5\\Foo", "Unknown registry hive in id: HKU"},
    };
    // HKLM alone has no backslash to split at, while HKLM\Foo splits but leaves no path between
    // hive and subkey. The lower-case hklm shows that hive names are matched by case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto parsed = parse_program_id(c.id);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(ProgramJson, FifteenKeysInOrderWithNullsAndZero) {
    Program p;
    p.id = "HKLM\\X\\Y";
    p.display_name = "Y";
    // An empty publisher stays an empty string and a size of 0 stays 0, while an unset
    // displayVersion becomes null.
    p.publisher = "";
    p.estimated_size_kb = 0;
    p.hive = "HKLM";
    const std::string expected =
        R"({"id":"HKLM\\X\\Y","displayName":"Y","publisher":"","displayVersion":null,)"
        R"("installDate":null,"installLocation":null,"uninstallString":null,)"
        R"("quietUninstallString":null,"estimatedSizeKb":0,"windowsInstaller":false,)"
        R"("systemComponent":false,"protected":false,"hive":"HKLM","category":null,)"
        R"("runsUnelevated":false})";
    EXPECT_EQ(to_json(p).dump(), expected);

    // The largest unsigned 32-bit value, 2^32 - 1, must not turn negative on its way into the
    // JSON.
    p.estimated_size_kb = 4294967295u;
    p.is_protected = true;
    p.category = "Other";
    p.runs_unelevated = true;
    const auto j = to_json(p);
    EXPECT_EQ(j["estimatedSizeKb"].dump(), "4294967295");
    EXPECT_EQ(j["protected"], true);
    EXPECT_EQ(j["category"], "Other");
    EXPECT_EQ(j["runsUnelevated"], true);
    EXPECT_EQ(j.size(), 15u);
}

}  // namespace
}  // namespace tw::inventory
