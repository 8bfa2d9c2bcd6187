/*
 * Checks how a folder holding the web view runtime is found: version texts are parsed and
 * compared, a version is read out of a folder name, and one folder is picked from up to three
 * candidate places. The choice tests hand in the candidate texts together with predicates that
 * answer from in-memory sets or constants, so the outcome does not depend on what the computer
 * running them has installed. The choice tests build their expected version with the same
 * folder-name parser that the second test covers, so a break in that parser shows up there too;
 * look at the version tests first.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/web_view_runtime.h"

namespace tw::platform {
namespace {

// Accepted texts are formatted again and must come back unchanged, so a new valid case has to be
// written the way the formatter writes it, without leading zeros.
TEST(WebViewRuntimeVersion, ParsesExactlyFourNumbersAndComparesThemAsNumbers) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The number cases sit on the edge of 16 bits: 65535 is accepted and 65536 refused. 4294967297
    // is 2^32 + 1, which would wrap to 1 in 32-bit arithmetic, so it catches a range check made
    // after the overflow. The sign and space cases catch number parsing that skips such
    // characters.
    const Case cases[] = {
        {"120.0.2210.91", true},
        {"86.0.616.0", true},
        {"0.0.0.0", true},
        {"65535.65535.65535.65535", true},
        {"", false},
        {"120.0.2210", false},
        {"120.0.2210.91.1", false},
        {"120..2210.91", false},
        {"120.0.2210.", false},
        {"120.0.2210.9a", false},
        {"+120.0.2210.91", false},
        {" 120.0.2210.91", false},
        {"120.0.2210.91 ", false},
        {"120.0.2210.65536", false},
        {"4294967297.0.0.0", false},
    };
    for (const Case& c : cases) {
        const auto version = parse_runtime_version(c.text);
        EXPECT_EQ(version.has_value(), c.valid) << c.text;
        // A refused text has nothing to format. The check also keeps a wrongly refused case from
        // dereferencing an empty optional, so the loop goes on to the next case.
        if (version) {
            EXPECT_EQ(format_runtime_version(*version), c.text);
        }
    }

    // Dereferences without a check, so it may be given valid version texts and nothing else.
    const auto v = [](const char* text) { return *parse_runtime_version(text); };
    // The third part decides here: 615 is below 616, and the larger 999 after it must not matter.
    EXPECT_LT(v("86.0.615.999"), kMinimumRuntimeVersion);
    EXPECT_EQ(v("86.0.616.0"), kMinimumRuntimeVersion);
    EXPECT_GT(v("86.0.616.1"), kMinimumRuntimeVersion);
    EXPECT_GT(v("100.0.0.0"), v("99.9.9.9"));  // not compared as text
    EXPECT_LT(v("120.0.2210.9"), v("120.0.2210.91"));
}

// Digits inside a word do not count as a part: in the long fixed-version name, "WebView2" and
// "x64" leave 120.0.2210.91 as the one run of numbers.
TEST(WebViewRuntimeVersion, FolderNameCarriesOneRunOfFourNumbers) {
    struct Case {
        const char* name;
        const char* version;  // null: none
    };
    const Case cases[] = {
        {"120.0.2210.91", "120.0.2210.91"},
        {"Microsoft.WebView2.FixedVersionRuntime.120.0.2210.91.x64", "120.0.2210.91"},
        {"Runtime.86.0.616.0", "86.0.616.0"},
        {"120.0.2210.91.5", nullptr},           // five numbers: not a version
        {"1.2.3.4.x.5.6.7.8", nullptr},         // two versions: ambiguous
        {"Runtime.120.0.2210.x64", nullptr},    // three numbers
        {"Runtime.120.0.2210.99999", nullptr},  // a part beyond 16 bits ends the run
        {"Application", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto version = runtime_folder_version(c.name);
        if (c.version == nullptr) {
            EXPECT_FALSE(version.has_value()) << c.name;
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the version. The
            // branch above dereferences nothing and may let the loop go on.
            ASSERT_TRUE(version.has_value()) << c.name;
            EXPECT_EQ(format_runtime_version(*version), c.version) << c.name;
        }
    }
}

// Both roots end in a separator, so a version folder name is appended as it is.
constexpr char kMachineRoot[] = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";
constexpr char kUserRoot[] = "C:\\Users\\me\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\";
// Starts with a separator, so it is appended to a folder path that has none at its end.
constexpr char kLibrary[] = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// A disk with these runtime folders on it; `complete` ones also hold the library.
struct Disk {
    // Paths are looked up as exact texts, with no normalising. The case with trailing separators
    // therefore passes only if they are taken off before the disk is asked.
    std::set<std::string> folders;
    std::set<std::string> files;

    // Returns the disk itself so that calls can be chained inside the case table. With `complete`
    // false the folder exists but the library in it does not.
    Disk& runtime(const std::string& folder, bool complete = true) {
        folders.insert(folder);
        if (complete) files.insert(folder + kLibrary);
        return *this;
    }
};

// The three texts of a case's sources are, in order, the environment variable, the machine
// registration and the user registration.
TEST(WebViewRuntimeChoice, ChoosesTheFirstUsablePlaceOrSaysWhatIsWrong) {
    // The machine version is lower than the user one (120 against 121), so "machine wins over
    // user" shows that the place decides and not the higher version. The environment's 119 is
    // lower still, for the same reason.
    const std::string machine = std::string(kMachineRoot) + "120.0.2210.91";
    const std::string user = std::string(kUserRoot) + "121.0.2277.83";
    const std::string fixed =
        "D:\\Runtimes\\Microsoft.WebView2.FixedVersionRuntime.119.0.2151.58.x64";
    const std::string old_machine = std::string(kMachineRoot) + "85.0.564.40";
    // Equal to the minimum version, so it fails if the check demands something newer than the
    // minimum.
    const std::string oldest_allowed = std::string(kMachineRoot) + "86.0.616.0";
    const std::string unc = "\\\\server\\share\\WebView\\120.0.2210.91";
    const std::string named_oddly = std::string(kMachineRoot) + "current";

    struct Case {
        const char* name;
        RuntimeSources sources;
        Disk disk;
        // On success: the folder and source chosen. On failure: texts the message contains.
        std::string folder;
        std::string source;
        std::vector<std::string> message;
    };
    // These labels are what a successful choice reports. Failure messages word the places
    // differently, for example "registered for all users", so the two sets of texts are not
    // interchangeable.
    const std::string env_source = "environment variable WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
    const std::string machine_source = "installed for all users";
    const std::string user_source = "installed for the current user";
    // In the control character case the disk does hold the folder without the line feed, so
    // trimming the text instead of refusing it would succeed and fail the case. In the last case
    // both registrations are usable, which shows that a faulty environment variable is reported
    // and not passed over.
    const std::vector<Case> cases = {
        {"nothing anywhere", {}, {}, "", "", {"not installed on this computer"}},
        {"empty texts count as absent",
         {"", "", ""},
         {},
         "",
         "",
         {"not installed on this computer"}},
        {"machine", {{}, machine, {}}, Disk().runtime(machine), machine, machine_source, {}},
        {"machine with a trailing separator",
         {{}, machine + "\\\\", {}},
         Disk().runtime(machine),
         machine,
         machine_source,
         {}},
        {"machine wins over user",
         {{}, machine, user},
         Disk().runtime(machine).runtime(user),
         machine,
         machine_source,
         {}},
        {"user when machine is not registered",
         {{}, {}, user},
         Disk().runtime(user),
         user,
         user_source,
         {}},
        {"user when the machine folder is gone",
         {{}, machine, user},
         Disk().runtime(user),
         user,
         user_source,
         {}},
        {"user when the machine copy is too old",
         {{}, old_machine, user},
         Disk().runtime(old_machine).runtime(user),
         user,
         user_source,
         {}},
        {"the oldest version allowed",
         {{}, oldest_allowed, {}},
         Disk().runtime(oldest_allowed),
         oldest_allowed,
         machine_source,
         {}},
        {"a network folder", {{}, unc, {}}, Disk().runtime(unc), unc, machine_source, {}},
        {"environment wins over machine",
         {fixed, machine, {}},
         Disk().runtime(fixed).runtime(machine),
         fixed,
         env_source,
         {}},
        {"registered folder missing",
         {{}, machine, {}},
         {},
         "",
         "",
         {"cannot be used", "registered for all users", "\"" + machine + "\"", "does not exist"}},
        {"too old",
         {{}, old_machine, {}},
         Disk().runtime(old_machine),
         "",
         "",
         {"version 85.0.564.40", "too old", "version 86.0.616.0 or later"}},
        {"folder without the library",
         {{}, machine, {}},
         Disk().runtime(machine, false),
         "",
         "",
         {"\"" + machine + "\"", "lacks EBWebView\\x64\\EmbeddedBrowserWebView.dll"}},
        {"folder not named with a version",
         {{}, named_oddly, {}},
         Disk().runtime(named_oddly),
         "",
         "",
         {"\"" + named_oddly + "\"", "not a runtime version"}},
        {"relative folder",
         {{}, "EdgeWebView\\120.0.2210.91", {}},
         Disk().runtime("EdgeWebView\\120.0.2210.91"),
         "",
         "",
         {"\"EdgeWebView\\120.0.2210.91\"", "not a full folder path"}},
        {"control character in the folder",
         {{}, machine + "\n", {}},
         Disk().runtime(machine),
         "",
         "",
         {"not a full folder path"}},
        {"absurdly long folder, shown cut short",
         {{}, "C:\\" + std::string(20000, 'x') + "\\120.0.2210.91", {}},
         {},
         "",
         "",
         {"\"C:\\xxx", "x\u2026\"", "does not exist"}},
        {"both registrations faulty, both told",
         {{}, machine, old_machine},
         Disk().runtime(old_machine),
         "",
         "",
         {"registered for all users", "does not exist", "registered for the current user",
          "version 85.0.564.40"}},
        {"environment is the only place looked at",
         {fixed, machine, user},
         Disk().runtime(machine).runtime(user),
         "",
         "",
         {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER environment variable", "\"" + fixed + "\"",
          "does not exist", "Correct or remove that environment variable"}},
    };

    for (const Case& c : cases) {
        // All cases share the assertions below, so the case name has to be added to their failure
        // output.
        SCOPED_TRACE(c.name);
        const auto is_file = [&](const std::string& p) { return c.disk.files.contains(p); };
        const auto is_folder = [&](const std::string& p) { return c.disk.folders.contains(p); };
        // The places argument is left at its default, under which the environment variable and the
        // user registration are looked at as well.
        const Result<RuntimeLocation> chosen =
            choose_web_view_runtime(c.sources, is_file, is_folder);
        // An empty expected folder marks a case that must fail; success cases end at the
        // `continue`.
        if (!c.folder.empty()) {
            ASSERT_TRUE(chosen.ok()) << chosen.error();
            EXPECT_EQ(chosen.value().folder, c.folder);
            EXPECT_EQ(chosen.value().library, c.folder + kLibrary);
            EXPECT_EQ(chosen.value().source, c.source);
            // Takes the part after the last backslash and reads the version from it: the fixed
            // folder gives "Microsoft.WebView2.FixedVersionRuntime.119.0.2151.58.x64" and so
            // "119.0.2151.58".
            EXPECT_EQ(chosen.value().version,
                      format_runtime_version(*runtime_folder_version(
                          c.folder.substr(c.folder.find_last_of('\\') + 1))));
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, that is, when there is a
        // value to read.
        ASSERT_FALSE(chosen.ok()) << chosen.value().folder;
        EXPECT_NE(chosen.error().find(kRuntimeDownloadPage), std::string::npos) << chosen.error();
        // The case with a folder of more than 20000 characters is the one that needs the path cut
        // short to stay below this bound.
        EXPECT_LT(chosen.error().size(), 2000u);  // it fits a message box, whatever was read
        // The parts are searched for one by one, so their order and the words between them are
        // free to change.
        for (const std::string& part : c.message) {
            EXPECT_NE(chosen.error().find(part), std::string::npos)
                << "missing \"" << part << "\" in:\n"
                << chosen.error();
        }
    }
}

// With administrator rights only the per-machine registration is trusted: the variable and the
// per-user value are places any program of the user can write.
TEST(WebViewRuntimeChoice, AsAdministratorOnlyThePerMachineRuntimeIsUsed) {
    const std::string machine = std::string(kMachineRoot) + "120.0.2210.91";
    const std::string user = std::string(kUserRoot) + "121.0.2277.83";
    // Its version is above the minimum and its library is in `files`, so it would be chosen if the
    // variable were looked at.
    const std::string planted = "C:\\Users\\someone\\AppData\\Local\\Temp\\120.0.0.1";
    const std::set<std::string> files = {machine + kLibrary, user + kLibrary, planted + kLibrary};
    const auto is_file = [&](const std::string& p) { return files.contains(p); };
    // Says yes to every folder, which leaves the version and the library file to decide.
    const auto any_folder = [](const std::string&) { return true; };
    const auto choose = [&](RuntimeSources sources) {
        return choose_web_view_runtime(sources, is_file, any_folder, RuntimePlaces::MachineOnly);
    };

    const auto both = choose({planted, machine, user});
    ASSERT_TRUE(both.ok()) << both.error();
    EXPECT_EQ(both.value().folder, machine);

    // In the third set the machine folder is below the minimum version, so this also shows that a
    // faulty machine registration does not lead on to the other two places.
    for (const RuntimeSources& untrusted :
         {RuntimeSources{planted, {}, {}}, RuntimeSources{{}, {}, user},
          RuntimeSources{planted, std::string(kMachineRoot) + "85.0.564.40", user}}) {
        const auto refused = choose(untrusted);
        ASSERT_FALSE(refused.ok()) << refused.value().folder;
        EXPECT_NE(refused.error().find("runs as administrator"), std::string::npos)
            << refused.error();
        EXPECT_NE(refused.error().find(kRuntimeDownloadPage), std::string::npos);
    }
    // Without administrator rights the same places are used as the platform's own loader does.
    const auto as_user =
        choose_web_view_runtime({planted, machine, user}, is_file, any_folder, RuntimePlaces::All);
    ASSERT_TRUE(as_user.ok());
    // The same three texts now give the environment's folder, so the refusals above come from the
    // places argument and not from the folders.
    EXPECT_EQ(as_user.value().folder, planted);
}

// The folder predicate is left out of the call. A folder that is gone can then be noticed only
// through its library, so the message names the library.
TEST(WebViewRuntimeChoice, WithoutAFolderProbeAMissingFolderReadsAsAMissingLibrary) {
    const std::string machine = std::string(kMachineRoot) + "120.0.2210.91";
    const auto none = [](const std::string&) { return false; };
    const Result<RuntimeLocation> chosen = choose_web_view_runtime({{}, machine, {}}, none);
    ASSERT_FALSE(chosen.ok());
    EXPECT_NE(chosen.error().find("lacks EBWebView"), std::string::npos) << chosen.error();
}

}  // namespace
}  // namespace tw::platform
