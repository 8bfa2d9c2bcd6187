/*
 * Takes uninstall command text apart into candidate programs and arguments, and recognises silent
 * switches, product codes and Inno-style names in it. An unquoted path with spaces is ambiguous,
 * so read_command returns several readings in order of preference instead of choosing one; their
 * arguments are split only when parsed() is called. split_command_line and first_token follow the
 * same quoting rule, so one can carry on where the other stopped. No state is kept between calls.
 */
#include "uninstall/command.h"

#include <algorithm>
#include <array>

#include "text/text.h"
#include "text/windows_path.h"

namespace tw::uninstall {

namespace {

bool is_space_or_tab(char c) {
    return c == ' ' || c == '\t';
}

// Wider than the set that separates arguments: a line feed ends a program path in extension_cuts,
// but stays inside an argument in split_command_line.
bool is_ascii_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (is_space_or_tab(c) && !quoted) {
            if (!current.empty()) tokens.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is cleared before the next
            // token is built. Clearing also lets a run of spaces add nothing.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last token has no separator after it. If a quote was never closed, this token holds
    // everything since, spaces included.
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

bool has_silent_switch(const std::vector<std::string>& args) {
    // Compared ASCII-case-insensitively, so written here in lowercase.
    static constexpr std::array<std::string_view, 7> kExact{
        "/s", "-s", "/q", "/qn", "/qb", "--silent", "/suppressmsgboxes"};
    static constexpr std::array<std::string_view, 3> kPrefixes{"/silent", "/verysilent", "/quiet"};
    for (const auto& arg : args) {
        const std::string normal = text::to_lower_ascii(text::trim_unicode(arg));
        if (std::find(kExact.begin(), kExact.end(), normal) != kExact.end()) return true;
        for (std::string_view prefix : kPrefixes) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: "/quiet=1" passes, "x/quiet" does not.
            if (normal.rfind(prefix, 0) == 0) return true;
        }
    }
    return false;
}

bool is_braced_product_code(std::string_view text) {
    // Checks length and outer braces only, 36 characters between them; what those characters are
    // is not looked at.
    return text.size() == 38 && text.front() == '{' && text.back() == '}';
}

namespace {

// The first non-empty token of `text` as split_command_line reads it, and where it ends.
std::optional<std::pair<std::string, std::size_t>> first_token(std::string_view text) {
    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (is_space_or_tab(c) && !quoted) {
            if (!current.empty()) return std::pair{std::move(current), i};
        } else {
            current.push_back(c);
        }
    }
    if (current.empty()) return std::nullopt;
    return std::pair{std::move(current), text.size()};
}

bool is_msiexec_program(std::string_view program) {
    const auto cut = program.find_last_of("\\/");
    const std::string name =
        text::to_lower_ascii(cut == std::string_view::npos ? program : program.substr(cut + 1));
    return name == "msiexec" || name == "msiexec.exe";
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A braced code alone, or glued to a switch made of letters (/x{..}, -I{..}, /uninstall{..}).
std::optional<std::string> code_of_argument(std::string_view arg) {
    if (is_braced_product_code(arg)) return std::string(arg);
    if (arg.empty() || (arg.front() != '/' && arg.front() != '-')) return std::nullopt;
    // For /x{code} the index stops at 2 and the rest must be the code. With /{code} it stays at 1,
    // and with /x={code} the rest starts at "=", so both are refused.
    std::size_t i = 1;
    while (i < arg.size() && is_ascii_letter(arg[i])) ++i;
    if (i == 1 || !is_braced_product_code(arg.substr(i))) return std::nullopt;
    return std::string(arg.substr(i));
}

}  // namespace

std::string_view before_first_nul(std::string_view value) {
    // Without a NUL, find returns npos and the whole text is kept.
    return value.substr(0, value.find('\0'));
}

std::optional<std::string> msi_product_code_from_command(std::string_view command) {
    const std::string trimmed = text::trim_unicode(before_first_nul(command));
    const auto program = first_token(trimmed);
    if (!program || !is_msiexec_program(program->first)) return std::nullopt;
    // This view points into the local string, which outlives the loop; the code returned is a
    // copy. Splitting has already dropped quotes, so a quoted code is recognised too.
    const std::string_view rest = std::string_view(trimmed).substr(program->second);
    for (const std::string& arg : split_command_line(rest)) {
        if (auto code = code_of_argument(text::trim_unicode(arg))) return code;
    }
    return std::nullopt;
}

ParsedCommand CommandReading::parsed() const {
    return ParsedCommand{program, split_command_line(text::trim_unicode(rest))};
}

namespace {

bool is_program_extension_at(std::string_view text, std::size_t end) {
    // `end` is one past the extension's last letter; the length test keeps the index from wrapping
    // below zero.
    if (end < 4 || text[end - 4] != '.') return false;
    const std::string_view candidate = text.substr(end - 4, 4);
    return std::any_of(
        text::kProgramExtensions.begin(), text::kProgramExtensions.end(),
        [&](std::string_view e) { return text::equals_ignore_ascii_case(candidate, e); });
}

// Where program extensions end in `text`, in order and within the limits, split by whether
// the cut ends a word (white space or the end of the text follows).
void extension_cuts(std::string_view text, std::vector<std::size_t>& word_ends,
                    std::vector<std::size_t>& inside_words) {
    const std::size_t limit = std::min(text.size(), kMaxProgramBytes);
    for (std::size_t end = 4; end <= limit; ++end) {
        if (!is_program_extension_at(text, end)) continue;
        const bool ends_word = end == text.size() || is_ascii_white(text[end]);
        auto& list = ends_word ? word_ends : inside_words;
        if (list.size() < kMaxExtensionCuts) list.push_back(end);
        // One full list is not enough to stop, since the other may still gain cuts.
        if (word_ends.size() >= kMaxExtensionCuts && inside_words.size() >= kMaxExtensionCuts) {
            return;
        }
    }
}

bool has_program(const std::vector<CommandReading>& readings, std::string_view program) {
    return std::any_of(readings.begin(), readings.end(),
                       [&](const CommandReading& r) { return r.program == program; });
}

}  // namespace

// The readings hold views into `trimmed`, so the caller's text must outlive them. Empty input
// gives no readings and no malformed reason.
CommandReadings read_command(std::string_view trimmed) {
    CommandReadings readings;
    if (trimmed.empty()) return readings;
    if (trimmed.front() == '"') {
        const std::size_t close = trimmed.find('"', 1);
        if (close == std::string_view::npos) {
            readings.malformed = "the quote before its program is never closed";
            return readings;
        }
        if (close + 1 < trimmed.size() && !is_ascii_white(trimmed[close + 1])) {
            readings.malformed = "text follows the closing quote of its program";
            return readings;
        }
        if (auto token = first_token(trimmed)) {
            readings.runnable.push_back(
                CommandReading{std::move(token->first), trimmed.substr(token->second)});
        }
        return readings;
    }
    std::vector<std::size_t> word_ends;
    std::vector<std::size_t> inside_words;
    extension_cuts(trimmed, word_ends, inside_words);
    for (std::size_t end : word_ends) {
        readings.runnable.push_back(
            CommandReading{std::string(trimmed.substr(0, end)), trimmed.substr(end)});
    }
    // The first token is looked for within the program limit only: a longer one names nothing,
    // and one that reaches the end of that window may go on beyond it.
    const std::string_view window = trimmed.substr(0, std::min(trimmed.size(), kMaxProgramBytes));
    if (auto token = first_token(window)) {
        const bool may_go_on = token->second == window.size() && window.size() < trimmed.size();
        if (!may_go_on && !has_program(readings.runnable, token->first)) {
            readings.runnable.push_back(
                CommandReading{std::move(token->first), trimmed.substr(token->second)});
        }
    }
    for (std::size_t end : inside_words) {
        readings.suspect.push_back(
            CommandReading{std::string(trimmed.substr(0, end)), trimmed.substr(end)});
    }
    return readings;
}

bool is_inno_uninstaller_file(std::string_view file_name) {
    const std::string name = text::to_lower_ascii(file_name);
    std::string_view stem = name;
    if (stem.ends_with(".exe")) stem.remove_suffix(4);
    if (!stem.starts_with("unins")) return false;
    stem.remove_prefix(5);
    // "unins000.exe" leaves "000" and passes. "uninstall.exe" leaves "tall" and "unins.exe" leaves
    // nothing, so both fail.
    return !stem.empty() &&
           std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> silent_switches_for(std::string_view program) {
    std::string name;
    const auto cut = program.find_last_of("\\/");
    std::string_view last = cut == std::string_view::npos ? program : program.substr(cut + 1);
    // A path ending in ".." or in a separator has no file name; neither does text that is not
    // valid UTF-8.
    if (last != ".." && last != "." && text::utf8_to_utf16(last)) name = text::to_lower_ascii(last);

    // Tested first, because unins000.exe also ends in ".exe" and would otherwise get "/S".
    if (is_inno_uninstaller_file(name)) return {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"};
    if (name.find("uninstall") != std::string::npos ||
        (name.size() >= 4 && name.substr(name.size() - 4) == ".exe")) {
        return {"/S"};
    }
    return {};
}

std::string path_root(std::string_view path) {
    if (text::is_drive_absolute(path)) {
        return std::string(path.substr(0, 3));
    }
    if (text::starts_with_double_separator(path)) {
        // \\server\share\ ; the \\?\ and \\.\ device forms are left alone.
        if (path.size() >= 3 && (path[2] == '?' || path[2] == '.')) return {};
        const auto server_end = path.find_first_of("\\/", 2);
        if (server_end == std::string_view::npos || server_end == 2) return {};
        const auto share_end = path.find_first_of("\\/", server_end + 1);
        // In \\srv\share\a the separators are at 5 and 11, so the root is the first 12 characters.
        // \\srv\share with no separator after it gives an empty result.
        if (share_end == std::string_view::npos || share_end == server_end + 1) return {};
        return std::string(path.substr(0, share_end + 1));
    }
    return {};
}

}  // namespace tw::uninstall
