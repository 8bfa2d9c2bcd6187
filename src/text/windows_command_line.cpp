#include "text/windows_command_line.h"

#include "text/text.h"

namespace tw::text {

std::string quote_windows_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them; then each must be doubled and
        // the quote itself escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    // The closing quote follows: the trailing backslashes must not escape it.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string build_command_line(std::string_view program, const std::vector<std::string>& args) {
    std::string line = quote_windows_argument(program);
    for (const auto& arg : args) {
        line.push_back(' ');
        line += quote_windows_argument(arg);
    }
    return line;
}

bool is_batch_file(std::string_view program) {
    // Windows drops trailing dots and spaces from a file name: remove.bat. is remove.bat.
    while (!program.empty() && (program.back() == '.' || program.back() == ' ')) {
        program.remove_suffix(1);
    }
    return text::ends_with_ignore_ascii_case(program, ".bat") ||
           text::ends_with_ignore_ascii_case(program, ".cmd");
}

std::optional<std::string> cmd_unsafe_reason(std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '"':
                return "it contains a double quote";
            case '%':
                return "it contains %";
            case '!':
                return "it contains !";
            case '\r':
            case '\n':
                return "it contains a line break";
            case '\0':
                return "it contains a NUL character";
            default:
                break;
        }
    }
    return std::nullopt;
}

namespace {

// Inside quotes cmd takes & | < > ^ ( ) and its separators literally; outside it would act on
// them. A piece without any of them goes bare, so batch files that compare %1 with "/S" keep
// working.
std::string quote_for_cmd(std::string_view piece) {
    if (!piece.empty() && piece.find_first_of(" \t&|<>^(),;=") == std::string_view::npos) {
        return std::string(piece);
    }
    std::string quoted;
    quoted.reserve(piece.size() + 2);
    quoted.push_back('"');
    quoted.append(piece);
    quoted.push_back('"');
    return quoted;
}

}  // namespace

std::string build_batch_command_tail(std::string_view batch_file,
                                     const std::vector<std::string>& args) {
    // /d: no AutoRun commands from the registry; /v:off: no delayed expansion whatever the
    // registry says; /s: cmd strips exactly the outer pair of quotes and keeps the rest as is.
    std::string tail = "/d /v:off /s /c \"\"";
    tail.append(batch_file);
    tail.push_back('"');
    for (const auto& arg : args) {
        tail.push_back(' ');
        tail += quote_for_cmd(arg);
    }
    tail.push_back('"');
    return tail;
}

}  // namespace tw::text
