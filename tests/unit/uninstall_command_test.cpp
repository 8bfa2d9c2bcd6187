// The text rules of uninstall commands: tokenizing, reading the program, silent switches,
// product codes, and the command lines built for Windows and for cmd.exe.
#include <gtest/gtest.h>

#include "text/text.h"
#include "text/windows_command_line.h"
#include "uninstall/command.h"

namespace tw::uninstall {
namespace {

using Tokens = std::vector<std::string>;

TEST(UninstallCommand, SplitCommandLine) {
    const struct {
        const char* text;
        Tokens tokens;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a   b  ", {"a", "b"}},
        {"\"C:\\Program Files\\A\\u.exe\" /x", {"C:\\Program Files\\A\\u.exe", "/x"}},
        // A quote in a word only toggles quoting; a quote never becomes part of a token.
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {}},
        {"a \"\" b", {"a", "b"}},
        // No escape character: backslashes stay, the quote after them still toggles.
        {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},
        // An unclosed quote runs to the end.
        {"\"a b", {"a b"}},
        // White space other than space and tab belongs to the token.
        {"a\nb c\xC2\xA0"
         "d",
         {"a\nb",
          "c\xC2\xA0"
          "d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_command_line(c.text), c.tokens);
    }
}

TEST(UninstallCommand, HasSilentSwitch) {
    const struct {
        Tokens args;
        bool silent;
    } cases[] = {
        {{}, false},
        {{"/S"}, true},
        {{"/s"}, true},
        {{" -S "}, true},
        {{"/x", "/qn"}, true},
        {{"/QB"}, true},
        {{"--silent"}, true},
        {{"/SuppressMsgBoxes"}, true},
        {{"/VerySilent=1"}, true},
        {{"/silentmode"}, true},
        {{"/quiet"}, true},
        {{"/uninstall"}, false},
        {{"/SP-"}, false},
        {{"S"}, false},
        {{"/Q1"}, false},
        {{"-silent"}, false},
        {{"/NORESTART"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        EXPECT_EQ(has_silent_switch(c.args), c.silent);
    }
}

TEST(UninstallCommand, MsiProductCode) {
    const std::string code = "{6F2C7E91-3B5A-4D8E-9C41-2A7B5D0E8F13}";
    const struct {
        std::string command;
        std::optional<std::string> code;
    } cases[] = {
        {"MsiExec.exe /I" + code, code},
        {"msiexec /x " + code + " /qn", code},
        {"C:\\Windows\\System32\\MSIEXEC.EXE /uninstall" + code, code},
        {"\"C:\\Windows\\System32\\msiexec.exe\" /X " + code, code},
        {"MsiExec.exe /I{abc}", std::nullopt},
        {"MsiExec.exe /I" + code.substr(0, 37), std::nullopt},  // no closing brace
        {"C:\\App\\uninstall.exe " + code, std::nullopt},       // not msiexec
        // A code that only appears somewhere in another program's command is not its own.
        {"\"C:\\Tool\\uninstall.exe\" /log=\"C:\\Logs\\msiexec\\" + code + ".log\"", std::nullopt},
        {"C:\\Tool\\msiexec-helper.exe /x " + code, std::nullopt},
        {"msiexec /log C:\\Logs\\" + code + ".log", std::nullopt},
        // The first argument that is a code, alone or after a switch, is the one.
        {"msiexec {x} " + code, code},
        // A code after a NUL is not part of the command.
        {std::string("msiexec /x ") + '\0' + code, std::nullopt},
        // Quotes only group, as msiexec reads its arguments (found by fuzzing).
        {"MsiExec.exe /\t{6FE71C\"92-3B5A-4D8E-9C41-2A7B5D0E8F13}",
         "{6FE71C92-3B5A-4D8E-9C41-2A7B5D0E8F13}"},
        // Characters inside the braces are not checked.
        {"msiexec /x {" + std::string(36, '*') + "}", "{" + std::string(36, '*') + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(msi_product_code_from_command(c.command), c.code);
    }
}

TEST(UninstallCommand, ReadsTheProgramAndItsArguments) {
    using Readings = std::vector<ParsedCommand>;
    const struct {
        const char* command;
        Readings runnable;
        std::vector<std::string> suspect = {};
        std::optional<std::string> malformed = std::nullopt;
    } cases[] = {
        // quoted program
        {"\"C:\\Program Files\\App\\unins000.exe\"",
         {{"C:\\Program Files\\App\\unins000.exe", {}}}},
        {"\"C:\\A B\\u.exe\" \"/LOG=C:\\x y.txt\"", {{"C:\\A B\\u.exe", {"/LOG=C:\\x y.txt"}}}},
        {"\"\"", {}},
        {"\"C:\\App\\uninstall.exe\"x /S", {}, {}, "text follows the closing quote of its program"},
        {"\"C:\\App\\uninstall.exe /S", {}, {}, "the quote before its program is never closed"},
        // unquoted: each extension that ends a word, then the first token; case kept
        {"C:\\Program Files\\App\\Uninstall.EXE /x",
         {{"C:\\Program Files\\App\\Uninstall.EXE", {"/x"}},
          {"C:\\Program", {"Files\\App\\Uninstall.EXE", "/x"}}}},
        {"C:\\App\\remove.bat", {{"C:\\App\\remove.bat", {}}}},
        {"C:\\App\\u.exe   \"a b\"  c", {{"C:\\App\\u.exe", {"a b", "c"}}}},
        // the earliest extension that ends a word, whichever it is
        {"C:\\App\\uninst.bat C:\\App\\app.exe",
         {{"C:\\App\\uninst.bat", {"C:\\App\\app.exe"}},
          {"C:\\App\\uninst.bat C:\\App\\app.exe", {}}}},
        // an extension inside a word is only a suspect reading
        {"C:\\Tools\\my.exe.d\\uninstall.exe /x",
         {{"C:\\Tools\\my.exe.d\\uninstall.exe", {"/x"}}},
         {"C:\\Tools\\my.exe"}},
        {"C:\\App\\uninstall.exe,1",
         {{"C:\\App\\uninstall.exe,1", {}}},
         {"C:\\App\\uninstall.exe"}},
        // an extension glued to a quote ends no word: the first token is the program
        {"RunDll32 C:\\PROGRA~1\\Ctor.dll,LaunchSetup \"C:\\Program Files\\App\\setup.exe\" "
         "-removeonly",
         {{"RunDll32",
           {"C:\\PROGRA~1\\Ctor.dll,LaunchSetup", "C:\\Program Files\\App\\setup.exe",
            "-removeonly"}}},
         {"RunDll32 C:\\PROGRA~1\\Ctor.dll,LaunchSetup \"C:\\Program Files\\App\\setup.exe"}},
        // no extension: first token
        {"wusa /uninstall /kb:5005565", {{"wusa", {"/uninstall", "/kb:5005565"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto readings = read_command(c.command);
        EXPECT_EQ(readings.malformed, c.malformed);
        Readings runnable;
        for (const auto& r : readings.runnable) runnable.push_back(r.parsed());
        EXPECT_EQ(runnable, c.runnable);
        std::vector<std::string> suspect;
        for (const auto& r : readings.suspect) suspect.push_back(r.program);
        EXPECT_EQ(suspect, c.suspect);
    }
}

// Reading stays linear however many program extensions a long command holds.
TEST(UninstallCommand, LongCommandsGiveBoundedReadings) {
    std::string command;
    while (command.size() < 256 * 1024) command += "C:\\a.exe ";
    const auto readings = read_command(text::trim_unicode(command));
    EXPECT_EQ(readings.runnable.size(), kMaxExtensionCuts);
    EXPECT_EQ(readings.runnable.front().program, "C:\\a.exe");
    // Without spaces no cut ends a word and the one token is longer than any path.
    const std::string glued(256 * 1024, 'x');
    const auto none = read_command(glued + ".exe");
    EXPECT_TRUE(none.runnable.empty());
}

TEST(UninstallCommand, ValuesAreCutAtTheirFirstNul) {
    using namespace std::string_literals;
    EXPECT_EQ(before_first_nul("C:\\App\\u.exe\0 /S"s), "C:\\App\\u.exe");
    EXPECT_EQ(before_first_nul("\0C:\\App\\u.exe"s), "");
    EXPECT_EQ(before_first_nul("C:\\App\\u.exe"), "C:\\App\\u.exe");
}

TEST(UninstallCommand, SilentSwitchesByFileName) {
    const Tokens inno{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"};
    const Tokens nsis{"/S"};
    const struct {
        const char* program;
        Tokens switches;
    } cases[] = {
        {"C:\\App\\unins000.exe", inno},
        {"C:\\App\\UNINS001", inno},
        {"C:/App/unins12.exe", inno},
        {"C:\\App\\unins.exe", nsis},  // no digits: just an .exe
        {"C:\\App\\unins00a.exe", nsis},
        {"C:\\App\\Uninstall.EXE", nsis},
        {"C:\\App\\tool.exe", nsis},
        {"C:\\App\\uninstall.bat", nsis},  // name contains uninstall
        {"C:\\App\\remove.bat", {}},
        {"C:\\App\\remove.cmd", {}},
        {"C:\\App\\remove.com", {}},
        {"wusa", {}},
        {"C:\\App\\..", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(silent_switches_for(c.program), c.switches);
    }
}

TEST(UninstallCommand, PathRoot) {
    EXPECT_EQ(path_root("C:\\App\\u.exe"), "C:\\");
    EXPECT_EQ(path_root("q:/App/u.exe"), "q:/");
    EXPECT_EQ(path_root("\\\\server\\share\\App\\u.exe"), "\\\\server\\share\\");
    EXPECT_EQ(path_root("\\\\server\\share"), "");
    EXPECT_EQ(path_root("\\\\?\\C:\\App\\u.exe"), "");
    EXPECT_EQ(path_root("App\\u.exe"), "");
    EXPECT_EQ(path_root("C:u.exe"), "");
}

TEST(UninstallCommandLine, QuotesOnlyWhereWindowsNeedsIt) {
    const struct {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"/S", "/S"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(text::quote_windows_argument(c.arg), c.quoted);
    }
    EXPECT_EQ(text::build_command_line("C:\\Program Files\\A\\u.exe", {"/x", "a b"}),
              "\"C:\\Program Files\\A\\u.exe\" /x \"a b\"");
}

TEST(UninstallCommandLine, BatchFilesGetOnlyWhatCmdCannotMisread) {
    EXPECT_TRUE(text::is_batch_file("C:\\a\\remove.BAT"));
    EXPECT_TRUE(text::is_batch_file("x.cmd"));
    EXPECT_FALSE(text::is_batch_file("C:\\a\\remove.bat.exe"));
    // Windows drops trailing dots and spaces from a name: these run as batch files.
    EXPECT_TRUE(text::is_batch_file("C:\\a\\remove.bat."));
    EXPECT_TRUE(text::is_batch_file("C:\\a\\remove.cmd . ."));

    for (const char* unsafe : {"a\"b", "100%", "%PATH%", "wow!", "a\nb", "a\rb"}) {
        SCOPED_TRACE(unsafe);
        EXPECT_TRUE(text::cmd_unsafe_reason(unsafe).has_value());
    }
    for (const char* safe : {"/S", "a & b", "x|y", "<in>", "^", "(1)", "C:\\dir\\", ""}) {
        SCOPED_TRACE(safe);
        EXPECT_FALSE(text::cmd_unsafe_reason(safe).has_value());
    }
    EXPECT_EQ(text::build_batch_command_tail("C:\\My App\\remove.bat", {"/S", "a & b", "", "x=1"}),
              "/d /v:off /s /c \"\"C:\\My App\\remove.bat\" /S \"a & b\" \"\" \"x=1\"\"");
}

}  // namespace
}  // namespace tw::uninstall
