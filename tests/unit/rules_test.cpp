/*
 * Runs tables of program names and publishers through two rule functions, is_protected_entry and
 * classify_category. Both are called directly with plain values, so no registry is needed and the
 * rows don't depend on each other. Each loop puts the row's label in the trace, so a failure names
 * the rule that broke. The near misses matter as much as the hits, because they pin down where a
 * rule stops.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "inventory/rules.h"

namespace tw::inventory {
namespace {

// An absent publisher is a case of its own: the Microsoft runtime row refuses it, while own names
// and updates match without one.
struct ProtectionCase {
    const char* label;
    std::string name;
    std::optional<std::string> publisher;
    bool system_component;
    bool expected;
};

TEST(Protection, Rules) {
    const std::optional<std::string> ms = "Microsoft Corporation";
    // "kb" may sit anywhere, even in "kbd", but the prefix has to open the name. Microsoft Edge
    // has to match in full, so its WebView2 runtime stays unprotected, and a runtime name counts
    // only with a Microsoft publisher, in whatever letter case.
    const ProtectionCase cases[] = {
        // system components
        {"component, any name", "Holloway Paint", std::nullopt, true, true},
        // the program's own names: ASCII letters fold, nothing else does
        {"own name in capitals", "QUORLITH", std::nullopt, false, true},
        {"own name mixed case", "tideWICK", "Someone", false, true},
        {"own name with extra word", "Quorlith Setup", std::nullopt, false, false},
        {"own name with non-ASCII letter", "Quorlíth", std::nullopt, false, false},
        {"own name, dotless capital I is not i", "Pellİster", std::nullopt, false, false},
        // updates: a prefix and "kb" anywhere
        {"security update", "Security Update for Windows (KB5005565)", "Anyone", false, true},
        {"update for, kb in a word", "Update for kbd layouts", std::nullopt, false, true},
        {"hotfix", "Hotfix for Something (kb123)", std::nullopt, false, true},
        {"kb without prefix", "Driver Pack KB42", std::nullopt, false, false},
        {"prefix without kb", "Update for Maps", std::nullopt, false, false},
        {"prefix not at start", "The Update for X KB1", std::nullopt, false, false},
        // Unicode lowercase applies to the prefix test
        {"capital KB with prefix", "UPDATE FOR WIDGETS KB9", std::nullopt, false, true},
        // Microsoft runtimes
        {"vc++ redistributable", "Microsoft Visual C++ 2015-2022 Redistributable (x64)", ms, false,
         true},
        {".net runtime", "Microsoft .NET Runtime", ms, false, true},
        {"windows sdk", "Windows SDK AddOn", ms, false, true},
        {"edge update", "Microsoft Edge Update", ms, false, true},
        {"edge exactly", "Microsoft Edge", ms, false, true},
        {"edge webview is not edge", "Microsoft Edge WebView2 Runtime", ms, false, false},
        {"publisher must say microsoft", "Microsoft .NET Runtime", "Contoso", false, false},
        {"no publisher", "Microsoft Visual C++ 2015-2022 Redistributable (x64)", std::nullopt,
         false, false},
        {"publisher in capitals", "Microsoft Edge", "MICROSOFT", false, true},
        {"plain program", "Brightline Notes", "Brightline", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<std::string_view> pub;
        // The view borrows the row's string, which outlives the call; a missing publisher stays
        // nullopt instead of turning into an empty string.
        if (c.publisher) pub = *c.publisher;
        EXPECT_EQ(is_protected_entry(c.name, pub, c.system_component), c.expected);
    }
}

struct CategoryCase {
    const char* label;
    std::string name;
    std::optional<std::string> publisher;
    std::string expected;
};

TEST(Category, Rules) {
    // Name and publisher are joined, lowercased and stripped to ASCII letters and digits, then
    // searched for keywords as plain substrings. "Speed" with "Gears Ltd" becomes "speedgearsltd",
    // which holds "edge", hence Browsers. "Pléx" shrinks to "plx" and matches nothing. Accidental
    // hits such as "git" in "Digital" are expected results here, so a stricter match would change
    // these rows.
    const CategoryCase cases[] = {
        {"spaced keyword", "OBS Studio", std::nullopt, "Media"},
        {"keyword inside a word", "Knowledge Base Viewer", std::nullopt, "Browsers"},
        {"git inside digital", "Digital Photo Frame", std::nullopt, "Development"},
        {"keyword across the seam", "Speed", "Gears Ltd", "Browsers"},
        {"plus signs are dropped, not spelled", "Notepad++", "Notepad++ Team", "Other"},
        {"first row wins", "Microsoft Teams", "Microsoft Corporation", "Communication"},
        {"cloud", "Microsoft OneDrive", std::nullopt, "Cloud"},
        {"only non-ASCII letters", "Программа", std::nullopt, "Other"},
        {"hyphen removed from keyword", "CPUZ Monitor", std::nullopt, "Utilities"},
        {"hyphen removed from name", "Cpu-Z", std::nullopt, "Utilities"},
        {"publisher alone matches", "Lantern", "Docker Inc", "Development"},
        {"digits count", "7-Zip 23.01", std::nullopt, "Compression"},
        {"runtimes", "Eclipse Temurin JDK", std::nullopt, "Runtimes"},
        {"nothing", "Harbor Journal", "Quill & Co", "Other"},
        {"edge hides in ledger", "Harbor Ledger", std::nullopt, "Browsers"},
        {"non-ASCII splits nothing", "Pléx", std::nullopt, "Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<std::string_view> pub;
        if (c.publisher) pub = *c.publisher;
        EXPECT_EQ(classify_category(c.name, pub), c.expected);
    }
}

}  // namespace
}  // namespace tw::inventory
