// Choosing programs on many computers by what they are: wildcard names, version ranges, the
// other selectors, the plan an uninstall would carry out, the exit codes and the CSV list.
#include <gtest/gtest.h>

#include "app/fleet.h"
#include "inventory/program_csv.h"

namespace tw::app::fleet {
namespace {

TEST(FleetWildcard, Table) {
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"Kodiak*", "Kodiak Tunes", true},
        {"kodiak*", "KODIAK TUNES", true},
        {"*tunes", "Kodiak Tunes", true},
        {"Kodiak", "Kodiak Tunes", false},  // no implied star
        {"*", "", true},
        {"?", "", false},
        {"K?diak*", "Kodiak Tunes", true},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"*Tunes*Tunes", "Tunes Tunes Tunes", true},
        // One ? is one character, however many bytes it takes.
        {"Caf?", "Café", true},
        {"Caf??", "Café", false},
        {"?ditor",
         "\xF0\x9F\x93\x9D"
         "ditor",
         true},
        // Letter case beyond ASCII.
        {"ÉCOLE*", "école privée", true},
        {"ΟΔΟΣ", "οδος", true},  // final sigma is the same letter
        {"*σ", "ΟΔΟΣ", true},
        {"ПРИВЕТ*", "привет мир", true},
        {"[ab]*", "a", false},  // brackets are plain characters
        {"[ab]*", "[ab] x", true},
    };
    // Both strings go into the failure message, since the table rows have no names of their own.
    for (const auto& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
    }
}

// Parsing comes first and comparing second: text that is not digits separated by single dots gives
// no version at all, so it never reaches compare_versions. Blanks around the number are accepted.
TEST(FleetVersion, NumericAndCompare) {
    EXPECT_FALSE(numeric_version("2.0.0-beta"));
    EXPECT_FALSE(numeric_version(""));
    EXPECT_FALSE(numeric_version("1..2"));
    EXPECT_FALSE(numeric_version("1.2."));
    EXPECT_FALSE(numeric_version("v1.2"));
    EXPECT_FALSE(numeric_version("1,2"));
    ASSERT_TRUE(numeric_version(" 3.1 "));
    // order is the sign of a compared with b: 1 when a is newer, 0 when equal, -1 when older.
    // Parts compare as numbers, so 1.10 is above 1.9 and 2024.3 below 2024.10. Missing parts count
    // as zero, which makes 1.2 equal to 1.2.0, and leading zeros do not matter.
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.10", "1.9", 1},
        {"1.2", "1.2.0", 0},
        {"01.002", "1.2", 0},
        {"2024.3", "2024.10", -1},
        {"10", "9.99.99", 1},
        {"0", "0.0.0.1", -1},
        // Longer than any integer type: compared digit by digit.
        {"1.99999999999999999999999", "1.99999999999999999999998", 1},
    };
    for (const auto& c : cases) {
        // The parse results are dereferenced unchecked, so each string added to this table must be
        // a numeric version.
        EXPECT_EQ(compare_versions(*numeric_version(c.a), *numeric_version(c.b)), c.order)
            << c.a << " vs " << c.b;
    }
}

// Builds a program with just the fields the selectors and the plan look at. The default id lies
// under HKLM, so a program counts as machine-wide unless the caller passes another id.
inventory::Program program(std::string name, std::optional<std::string> publisher = std::nullopt,
                           std::optional<std::string> version = std::nullopt,
                           std::string id = "HKLM\\SOFTWARE\\X\\Uninstall\\K") {
    inventory::Program p;
    p.id = std::move(id);
    // Read from p.id because the parameter has already been moved from. The hive is the text
    // before the first backslash: "HKCU\SOFTWARE\X" gives "HKCU".
    p.hive = p.id.substr(0, p.id.find('\\'));
    p.display_name = std::move(name);
    p.publisher = std::move(publisher);
    p.display_version = std::move(version);
    return p;
}

// Takes selectors through the real argument parser, so the matching table also covers how values
// are normalised. When parsing fails it records a test failure and returns empty selectors,
// because value() must not be read then.
Selectors parsed(const std::vector<std::string>& args) {
    auto options = parse_list(args);
    EXPECT_TRUE(options.ok()) << (options ? "" : options.error());
    return options ? options.value().selectors : Selectors{};
}

TEST(FleetSelectors, AllGivenMustHold) {
    const auto tunes = program("Kodiak Tunes", "Marrowfield Audio", "3.1.4");
    const auto beta = program("Cirrus Notionary", "Palefern", "2.0.0-beta",
                              "HKCU\\SOFTWARE\\X\\Uninstall\\CirrusNotionary");
    // Its product code is the name of the registry key, the last part of the id; it has no
    // uninstall command.
    const auto msi =
        program("Pebblestream", std::nullopt, "1.0",
                "HKLM\\SOFTWARE\\X\\Uninstall\\{6F2C7E91-3B5A-4D8E-9C41-2A7B5D0E8F13}");
    auto by_command =
        program("Tundra", std::nullopt, std::nullopt, "HKLM\\SOFTWARE\\X\\Uninstall\\T");
    // Here the key name is no product code, so the match can come only from the code inside the
    // uninstall command.
    by_command.uninstall_string = "MsiExec.exe /I{A3E91D04-7C2B-4F6A-B851-0D9E4C27F6B5}";
    const struct {
        std::vector<std::string> args;
        // A reference, so the programs above have to stay alive while the table is used.
        const inventory::Program& program;
        bool match;
    } cases[] = {
        {{"--name", "kodiak*"}, tunes, true},
        {{"--name=kodiak*", "--publisher", "Marrow*"}, tunes, true},
        {{"--name", "kodiak*", "--publisher", "Other*"}, tunes, false},
        {{"--publisher", "*"}, msi, true},  // no publisher is the empty text
        {{"--publisher", "?*"}, msi, false},
        {{"--version-below", "3.2"}, tunes, true},
        {{"--version-below", "3.1.4"}, tunes, false},
        {{"--version-at-least", "3.1.4.0"}, tunes, true},
        {{"--version-at-least", "3.1", "--version-below", "4"}, tunes, true},
        // A version that is not numbers never falls in a range, either side of it.
        {{"--version-below", "99"}, beta, false},
        {{"--version-at-least", "0"}, beta, false},
        {{"--version-below", "99"}, by_command, false},  // no version at all
        {{"--product-code", "{6f2c7e91-3b5a-4d8e-9c41-2a7b5d0e8f13}"}, msi, true},
        {{"--product-code", "6F2C7E91-3B5A-4D8E-9C41-2A7B5D0E8F13"}, msi, true},
        {{"--product-code", "{A3E91D04-7C2B-4F6A-B851-0D9E4C27F6B5}"}, by_command, true},
        {{"--product-code", "{A3E91D04-7C2B-4F6A-B851-0D9E4C27F6B5}"}, msi, false},
        {{"--scope", "user"}, beta, true},
        {{"--scope", "machine"}, beta, false},
        {{"--scope", "machine"}, tunes, true},
        {{"--id", "hklm\\software\\x\\uninstall\\k"}, tunes, true},
        {{"--id", "HKLM\\SOFTWARE\\X\\Uninstall\\K2"}, tunes, false},
    };
    for (const auto& c : cases) {
        // Collects the arguments for the failure message, as several rows test the same program.
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        EXPECT_EQ(matches(parsed(c.args), c.program), c.match) << label << c.program.display_name;
    }
}

// Each row gives arguments that must be refused and the exact message the user sees. Uninstall is
// stricter than list: --scope or --dry-run alone is not enough, because neither narrows the
// programs down by what they are. Values are matched exactly, so "Certain" is refused where
// "certain" is taken.
TEST(FleetSelectors, UsageErrors) {
    const struct {
        // Picks the parser: parse_uninstall when true, parse_list when false. Their unknown option
        // messages begin with the verb, and options such as --timeout are tested with uninstall.
        bool uninstall;
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {false, {"--name"}, "--name needs a value"},
        {false, {"--name", "a", "--name", "b"}, "--name given twice"},
        {false,
         {"--version-below", "2.0-beta"},
         "--version-below 2.0-beta: not a version of numbers and dots"},
        {false,
         {"--product-code", "{nope}"},
         "--product-code {nope}: not a product code such as {GUID}"},
        {false, {"--scope", "everyone"}, "--scope everyone: machine or user"},
        {false, {"--json", "--csv"}, "--json and --csv exclude each other"},
        {false, {"--all=yes"}, "--all takes no value"},
        {false, {"Kodiak"}, "list: unknown option Kodiak"},
        {true,
         {"--dry-run"},
         "uninstall needs a selector: --name, --publisher, --version-below, --version-at-least, "
         "--product-code or --id"},
        {true,
         {"--scope", "user"},
         "uninstall needs a selector: --name, --publisher, --version-below, --version-at-least, "
         "--product-code or --id"},
        {true,
         {"--name", "x", "--timeout", "0"},
         "--timeout 0: not a number of minutes above 0 (at most a week)"},
        {true,
         {"--name", "x", "--installer-wait", "601"},
         "--installer-wait 601: a number of seconds from 0 to 600"},
        {true,
         {"--name", "x", "--installer-wait", "-1"},
         "--installer-wait -1: a number of seconds from 0 to 600"},
        {true, {"--name", "x", "--log"}, "--log needs a value"},
        {true, {"--name", "x", "--force"}, "uninstall: unknown option --force"},
        {true, {"--name", "x", "--leftovers"}, "--leftovers needs a value"},
        {true,
         {"--name", "x", "--leftovers", "likely"},
         "--leftovers likely: only \"certain\" is taken"},
        {true,
         {"--name", "x", "--leftovers", "Certain"},
         "--leftovers Certain: only \"certain\" is taken"},
        {true, {"--name", "x", "--leftovers", ""}, "--leftovers : only \"certain\" is taken"},
        {true,
         {"--name", "x", "--leftovers", "certain", "--leftovers=certain"},
         "--leftovers given twice"},
    };
    for (const auto& c : cases) {
        // error() is read without a check, so a row belongs here only if its arguments fail to
        // parse.
        const std::string got =
            c.uninstall ? parse_uninstall(c.args).error() : parse_list(c.args).error();
        EXPECT_EQ(got, c.error);
    }
    // The lower ends of the two time options differ: --installer-wait accepts 0, while --timeout
    // must be above 0 but may be a fraction, such as half a minute.
    auto good = parse_uninstall({"--name", "K*", "--dry-run", "--timeout", "0.5", "--log",
                                 "C:\\logs\\tw.jsonl", "--installer-wait", "0"});
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_TRUE(good.value().dry_run);
    EXPECT_EQ(good.value().timeout_minutes, 0.5);
    EXPECT_EQ(good.value().log, "C:\\logs\\tw.jsonl");
    EXPECT_EQ(good.value().installer_wait_seconds, 0);
    EXPECT_FALSE(good.value().leftovers_certain);  // off unless asked
    // The same option in its "=" form, placed before the selector: neither the form nor the
    // position matters.
    auto certain = parse_uninstall({"--leftovers=certain", "--name", "K*"});
    ASSERT_TRUE(certain.ok()) << certain.error();
    EXPECT_TRUE(certain.value().leftovers_certain);
    // describe() writes selectors in its own fixed order, not the order typed: the scope was given
    // first and comes out last. The version is printed in normal form, 02.10 as 2.10, and --log is
    // missing because it is not a selector.
    EXPECT_EQ(describe(parse_uninstall({"--scope", "user", "--version-below", "02.10", "--name",
                                        "K*", "--log", "x"})
                           .value()
                           .selectors),
              "--name K* --version-below 2.10 --scope user");
}

// Follows programs from selection to the lines a dry run prints. make_plan keeps the matches in
// their given order, asks the planner about the unprotected ones and records an action for each;
// plan_line then turns an entry into JSON.
TEST(FleetPlan, WhatHappensToEachMatch) {
    auto system = program("Kodiak Codec", "Microsoft Corporation");
    // Both flags are set here and just the protected one on the runtime below. Both are skipped
    // with the same code, but the message tells a system component from another protected entry.
    system.is_protected = system.system_component = true;
    auto runtime = program("Kodiak Runtime");
    runtime.is_protected = true;
    const std::vector<inventory::Program> programs = {
        program("Kodiak Tunes"), system,           runtime, program("Kodiak Odd"),
        program("Kodiak Gone"),  program("Other"),
    };
    int planned = 0;
    // Stands in for working out the uninstall command and counts how often it is asked. Its three
    // kinds of result lead to three plans: Failed becomes a skip with the code "failed",
    // UninstallerMissing becomes removal of the registry entry, and PlannedRun becomes an
    // uninstall with its command.
    const Planner planner = [&](const inventory::Program& p) -> uninstall::PlannedRemoval {
        ++planned;
        if (p.display_name == "Kodiak Odd")
            return uninstall::Failed{"Uninstall command not understood"};
        if (p.display_name == "Kodiak Gone") return uninstall::UninstallerMissing{"C:\\G\\u.exe"};
        return uninstall::PlannedRun{"\"C:\\K\\uninstall.exe\" /S"};
    };
    Selectors selectors;
    // Lower case on purpose, since names match without regard to case. Five of the six programs
    // fit; "Other" does not.
    selectors.name = "kodiak*";
    const auto plan = make_plan(programs, selectors, planner);
    ASSERT_EQ(plan.size(), 5u);
    std::vector<std::string> lines;
    for (const auto& entry : plan) {
        const auto line = plan_line(entry);
        // command and code may be null, so they are dumped as JSON: a missing one shows as null
        // and a present one in quotes. The remaining fields must be strings, as get() throws on
        // another type.
        lines.push_back(line["displayName"].get<std::string>() + "|" +
                        line["action"].get<std::string>() + "|" + line["command"].dump() + "|" +
                        line["code"].dump() + "|" + line["message"].get<std::string>());
        EXPECT_EQ(line["schema"], 1);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Kodiak Tunes|uninstall|\"\\\"C:\\\\K\\\\uninstall.exe\\\" "
                         "/S\"|null|Would run its uninstaller",
                         "Kodiak Codec|skip|null|\"skipped_protected\"|System component \u2014 "
                         "never removed by Tidewick",
                         "Kodiak Runtime|skip|null|\"skipped_protected\"|Protected entry \u2014 "
                         "never removed by Tidewick",
                         "Kodiak Odd|skip|null|\"failed\"|Uninstall command not understood",
                         "Kodiak Gone|remove_entry|null|null|Uninstaller missing (C:\\G\\u.exe) "
                         "\u2014 its leftover registry entry would be removed",
                     }));
    // Protected entries are never even looked at for a command.
    EXPECT_EQ(planned, 3);
}

// One exit code has to stand for many results, so the worst wins: a failure gives 1, then busy
// gives 1618, then a needed restart gives 3010, then 0. With busy and failed together the answer
// is 1. A code the function does not know counts as a failure, and so does plain "skipped", unlike
// "skipped_protected".
TEST(FleetExitCode, Table) {
    const struct {
        std::vector<std::string> codes;
        int exit;
    } cases[] = {
        {{}, 0},
        {{"removed", "already_absent", "skipped_protected"}, 0},
        {{"removed", "reboot_required"}, 3010},
        {{"reboot_required", "busy"}, 1618},
        {{"busy", "failed"}, 1},
        {{"removed", "still_installed"}, 1},
        {{"timed_out"}, 1},
        {{"skipped"}, 1},
        {{"something new"}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exit_code_for(c.codes), c.exit) << testing::PrintToString(c.codes);
        // The summary line must report the same number as the process exit code when it is not a
        // dry run.
        EXPECT_EQ(summary_line(c.codes, false)["exitCode"], c.exit);
    }
    // Counts are grouped by code and list just the codes that occurred. changed is true because
    // something was removed, even though the failure makes the exit code 1.
    const auto summary = summary_line({"removed", "removed", "failed"}, false);
    EXPECT_EQ(summary.dump(),
              R"({"schema":1,"type":"summary","dryRun":false,"exitCode":1,"changed":true,)"
              R"("counts":{"failed":1,"removed":2}})");
    EXPECT_EQ(summary_line({"already_absent"}, false)["changed"], false);
    // A dry run exits with 0 even if an entry could not be planned.
    EXPECT_EQ(summary_line({"failed"}, true)["exitCode"], 0);
}

// A log line is the result line with two members put in front, and the rest keeps its order.
// Comparing the dumped text checks that order as well as the values.
TEST(FleetLog, TimeAndComputerFirst) {
    const auto line = result_line("HKLM\\X\\K", "Kodiak", "removed", "Uninstalled", 0);
    EXPECT_EQ(
        log_line(line, 1797292801, "PC-0042").dump(),
        R"({"time":"2026-12-15T00:00:01Z","computer":"PC-0042","schema":1,"type":"result",)"
        R"("id":"HKLM\\X\\K","displayName":"Kodiak","code":"removed","message":"Uninstalled",)"
        R"("exitCode":0})");
    // 951782400 seconds falls on 29 February 2000, a leap day in a century year, which a
    // simplified leap year rule would get wrong.
    EXPECT_EQ(log_line(line, 951782400, "A")["time"], "2000-02-29T00:00:00Z");
}

// A cell is built in two steps. Text starting with a character such as =, + or @ first gets an
// apostrophe, so a spreadsheet shows it as text instead of running it. Then a cell with a comma,
// quote or line break is put in quotes and its inner quotes are doubled. "+1" needs the first step
// alone, while the HYPERLINK text needs both.
TEST(ProgramCsv, QuotingAndFormulas) {
    EXPECT_EQ(inventory::csv_field(nullptr), "");
    EXPECT_EQ(inventory::csv_field(true), "true");
    EXPECT_EQ(inventory::csv_field(2048), "2048");
    EXPECT_EQ(inventory::csv_field("plain"), "plain");
    EXPECT_EQ(inventory::csv_field("a,b"), "\"a,b\"");
    EXPECT_EQ(inventory::csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(inventory::csv_field("two\r\nlines"), "\"two\r\nlines\"");
    EXPECT_EQ(inventory::csv_field("=HYPERLINK(\"x\")"), "\"'=HYPERLINK(\"\"x\"\")\"");
    EXPECT_EQ(inventory::csv_field("+1"), "'+1");
    EXPECT_EQ(inventory::csv_field("@SUM(A1)"), "'@SUM(A1)");
    EXPECT_EQ(inventory::csv_field("Café ünïcode"), "Café ünïcode");

    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    // Gives 4 of the 15 columns, to show that the columns come from a fixed list and not from the
    // record.
    records.push_back({{"id", "HKLM\\X\\A"},
                       {"displayName", "A, Inc."},
                       {"estimatedSizeKb", 7},
                       {"protected", false}});
    const std::string csv = inventory::programs_csv(records);
    // Absent members become empty cells: six of them lie between the name and the size 7. A false
    // value is printed as "false", so it stays distinct from an absent one. The last row ends in
    // "\r\n" as well.
    EXPECT_EQ(csv,
              "id,displayName,publisher,displayVersion,installDate,installLocation,"
              "uninstallString,quietUninstallString,estimatedSizeKb,windowsInstaller,"
              "systemComponent,protected,hive,category,runsUnelevated\r\n"
              "HKLM\\X\\A,\"A, Inc.\",,,,,,,7,,,false,,,\r\n");
}

}  // namespace
}  // namespace tw::app::fleet
