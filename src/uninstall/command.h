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

// The braced 38-character product code of a command that calls msiexec, case unchanged.
std::optional<std::string> msi_product_code_from_command(std::string_view command);

// The shape of a Windows Installer product code: 38 characters in braces.
bool is_braced_product_code(std::string_view text);

struct ParsedCommand {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const ParsedCommand&) const = default;
};

// The ways a trimmed command can be read, best first; empty when it names no program at all.
// The first reading is the rule: a leading quote means tokenizing; otherwise the program runs
// up to the first occurrence of the first of ".exe", ".cmd", ".bat", ".com" found in the text
// (spaces allowed, since unquoted paths under Program Files are common); otherwise the first
// token. An unquoted program may hold an extension inside a folder name (C:\Tools\my.exe.d\..),
// where that cut names nothing; so the cuts at every later extension that ends a word follow,
// to be tried when the first one names no file.
std::vector<ParsedCommand> read_command(std::string_view trimmed);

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
