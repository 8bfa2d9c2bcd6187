// Building Windows command lines from separate arguments. Pure text, so it is tested natively;
// the Win32 launcher is its only user in the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::text {

// Quotes one argument so that the child's CommandLineToArgvW (or the C runtime) gives it back
// unchanged: quotes only when needed, backslashes doubled only before a quote.
std::string quote_windows_argument(std::string_view arg);

// The program followed by every argument, each quoted as above.
std::string build_command_line(std::string_view program, const std::vector<std::string>& args);

// ".bat" or ".cmd", compared without regard to ASCII case, after the trailing dots and spaces
// that Windows drops from file names. Such programs are run by cmd.exe,
// which parses their command line by its own rules.
bool is_batch_file(std::string_view program);

// Why `text` cannot be handed to cmd.exe safely, or nothing when it can. Inside double quotes
// cmd still expands %VAR% and (with delayed expansion) !VAR!, a double quote would end the
// quoting, and a line break ends the command: none of these can be escaped reliably.
std::optional<std::string> cmd_unsafe_reason(std::string_view text);

// The arguments after "cmd.exe" that run `batch_file` with `args`: "/d /v:off /s /c" and then
// the whole command in an outer pair of quotes, each piece quoted for cmd when it holds a
// character cmd would otherwise act on. Every piece must have passed cmd_unsafe_reason.
std::string build_batch_command_tail(std::string_view batch_file,
                                     const std::vector<std::string>& args);

}  // namespace tw::text
