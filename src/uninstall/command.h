// Reading an uninstall command as the registry holds it: which program it names, with which
// arguments, and whether it already asks to be silent. Pure text rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::uninstall {

// Splits at spaces and tabs outside double quotes. A quote only toggles quoting and is dropped;
// there is no escape character, and empty tokens are dropped.
std::vector<std::string> split_command_line(std::string_view text);

// True when an argument, trimmed and compared ignoring ASCII case, is one of the usual "silent"
// switches or begins with /SILENT, /VERYSILENT or /QUIET.
bool has_silent_switch(const std::vector<std::string>& args);

// The product code of a command whose own program is msiexec (msiexec.exe, with or without a
// folder): the first argument that is a braced 38-character code, alone or right after a
// switch (/x{code}, /I{code}). A code anywhere else (inside a log path, say) is not the
// command's: it may be another product's. Case unchanged.
std::optional<std::string> msi_product_code_from_command(std::string_view command);

// The shape of a Windows Installer product code: 38 characters in braces.
bool is_braced_product_code(std::string_view text);

// Windows' own readers of a command (process creation, cmd.exe) stop at its first NUL, so
// whatever is checked and run is the text before it.
std::string_view before_first_nul(std::string_view value);

struct ParsedCommand {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const ParsedCommand&) const = default;
};

// One way of reading a command: the program, and the text its arguments are split from.
struct CommandReading {
    std::string program;
    std::string_view rest;
    ParsedCommand parsed() const;
};

// Longest program part taken from an unquoted command: a path cannot be longer (32,767 UTF-16
// units, each at most three UTF-8 bytes). Bounding it, and the number of cuts, keeps reading
// a long command linear in its length.
inline constexpr std::size_t kMaxProgramBytes = 3 * 32767;
inline constexpr std::size_t kMaxExtensionCuts = 8;

// The ways a trimmed command can be read.
//  - A leading quote: the program is the quoted text. Text glued to the closing quote
//    ("C:\App\u.exe"x) or a quote never closed makes the command malformed.
//  - Otherwise every cut after a program extension (.exe, .cmd, .bat, .com) that ends a word,
//    in the order they appear (unquoted paths under Program Files hold spaces), then the first
//    token. An extension inside a word (C:\Tools\my.exe.d\..., C:\a\u.exe,1) gives a
//    suspect reading: never run, but if it names a file the command is not understood.
struct CommandReadings {
    std::vector<CommandReading> runnable;  // best first
    std::vector<CommandReading> suspect;
    std::optional<std::string> malformed;  // why the command cannot be read at all
};
CommandReadings read_command(std::string_view trimmed);

// An Inno-style uninstaller's file name: "unins" followed by digits, with or without ".exe"
// (letter case ignored), as in unins000.exe.
bool is_inno_uninstaller_file(std::string_view file_name);

// The switches added to a command that did not ask to be silent, chosen by the program's file
// name: Inno-style "unins<digits>" gets the three Inno switches, a name containing "uninstall"
// or ending in ".exe" gets "/S", anything else nothing.
std::vector<std::string> silent_switches_for(std::string_view program);

// "C:\" or "\\server\share\" (as spelled in the path), or empty when the path has no root of
// its own (a relative path).
std::string path_root(std::string_view path);

}  // namespace tw::uninstall
