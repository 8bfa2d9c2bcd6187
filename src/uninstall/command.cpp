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

bool is_ascii_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The remainder after the program: leading white space removed, then tokenized.
ParsedCommand cut_at(std::string_view command, std::size_t program_end) {
    std::string_view rest = command.substr(program_end);
    const std::string trimmed_rest = text::trim_unicode(rest);
    return ParsedCommand{std::string(command.substr(0, program_end)),
                         split_command_line(trimmed_rest)};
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
            current.clear();
        } else {
            current.push_back(c);
        }
    }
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
            if (normal.rfind(prefix, 0) == 0) return true;
        }
    }
    return false;
}

bool is_braced_product_code(std::string_view text) {
    return text.size() == 38 && text.front() == '{' && text.back() == '}';
}

std::optional<std::string> msi_product_code_from_command(std::string_view command) {
    if (text::to_lower_unicode(command).find("msiexec") == std::string::npos) return std::nullopt;
    const auto open = command.find('{');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = command.find('}', open);
    if (close == std::string_view::npos) return std::nullopt;
    std::string code = text::trim_unicode(command.substr(open, close - open + 1));
    if (!is_braced_product_code(code)) return std::nullopt;
    return code;
}

namespace {

// The one reading of a command whose program is its first token.
std::vector<ParsedCommand> tokenized_reading(std::string_view command) {
    auto tokens = split_command_line(command);
    if (tokens.empty()) return {};
    std::string program = std::move(tokens.front());
    tokens.erase(tokens.begin());
    std::vector<ParsedCommand> readings;
    readings.push_back(ParsedCommand{std::move(program), std::move(tokens)});
    return readings;
}

}  // namespace

std::vector<ParsedCommand> read_command(std::string_view trimmed) {
    std::vector<ParsedCommand> readings;
    if (trimmed.empty()) return readings;
    if (trimmed.front() == '"') return tokenized_reading(trimmed);
    for (std::string_view extension : text::kProgramExtensions) {
        const auto at = text::find_ignore_ascii_case(trimmed, extension);
        if (at == std::string_view::npos) continue;
        const std::size_t first_end = at + extension.size();
        readings.push_back(cut_at(trimmed, first_end));
        // Later cuts: every extension of the list that ends a word after the first cut, in the
        // order they appear in the text.
        for (std::size_t end = first_end + 1; end <= trimmed.size(); ++end) {
            if (end < trimmed.size() && !is_ascii_white(trimmed[end])) continue;
            for (std::string_view later : text::kProgramExtensions) {
                if (end >= first_end + later.size() &&
                    text::ends_with_ignore_ascii_case(trimmed.substr(0, end), later)) {
                    readings.push_back(cut_at(trimmed, end));
                    break;
                }
            }
        }
        return readings;
    }
    return tokenized_reading(trimmed);
}

bool is_inno_uninstaller_file(std::string_view file_name) {
    const std::string name = text::to_lower_ascii(file_name);
    std::string_view stem = name;
    if (stem.ends_with(".exe")) stem.remove_suffix(4);
    if (!stem.starts_with("unins")) return false;
    stem.remove_prefix(5);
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
        if (share_end == std::string_view::npos || share_end == server_end + 1) return {};
        return std::string(path.substr(0, share_end + 1));
    }
    return {};
}

}  // namespace tw::uninstall
