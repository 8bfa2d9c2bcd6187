/*
 * Handles paths and file names purely as text, without asking the file system. anchor_path takes
 * its base from the given anchor or, through parent_folder, from the path itself, then has
 * split_names cut up the rest and rejects the whole path if one name is unusable.
 */
#include "platform/app_files.h"

#include "text/text.h"
#include "text/windows_path.h"

namespace tw::platform {

std::string join_path(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (!joined.empty() && !text::is_path_separator(joined.back())) joined += kPathSeparator;
    joined += name;
    return joined;
}

std::string parent_folder(std::string_view path) {
    // Here i is one past the character looked at, so the unsigned counter stops at 0 without
    // wrapping.
    for (std::size_t i = path.size(); i > 0; --i) {
        if (text::is_path_separator(path[i - 1])) return std::string(path.substr(0, i - 1));
    }
    return {};
}

namespace {

std::vector<std::string> split_names(std::string_view rest) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        // The end of the text closes a name too, so a doubled or trailing separator yields an
        // empty name, which anchor_path rejects.
        if (i == rest.size() || text::is_path_separator(rest[i])) {
            names.emplace_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    return names;
}

}  // namespace

std::optional<AnchoredPath> anchor_path(const std::optional<std::string>& anchor,
                                        std::string_view path) {
    AnchoredPath split;
    std::string_view rest;
    std::string_view base = anchor ? std::string_view(*anchor) : std::string_view();
    while (!base.empty() && text::is_path_separator(base.back())) base.remove_suffix(1);
    // The separator check keeps "C:\Database" from counting as below "C:\Data"; the length check
    // demands something after the separator.
    if (!base.empty() && path.size() > base.size() + 1 &&
        text::is_path_separator(path[base.size()]) &&
        text::equals_ignore_ascii_case(path.substr(0, base.size()), base)) {
        split.base = std::string(path.substr(0, base.size()));
        split.below_anchor = true;
        rest = path.substr(base.size() + 1);
    } else {
        split.base = parent_folder(path);
        if (split.base.empty()) return std::nullopt;
        rest = path.substr(split.base.size() + 1);
        // The parent "C:" of "C:\name" would mean the drive's current folder: its root is meant.
        if (split.base.size() == 2 && split.base[1] == ':') split.base += path[2];
    }
    split.names = split_names(rest);
    for (const std::string& name : split.names) {
        if (name.empty() || name == "." || name == "..") return std::nullopt;
    }
    return split;
}

std::string temporary_file_name(std::string_view name, std::string_view random_bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string temporary(name);
    temporary += ".tmp-";
    for (const char byte : random_bytes) {
        // A plain char may be signed, and a negative value would index before the table. As
        // unsigned, 0xAF gives "af".
        const auto value = static_cast<unsigned char>(byte);
        temporary += kHex[value >> 4];
        temporary += kHex[value & 0xF];
    }
    return temporary;
}

std::string file_too_large_reason(std::size_t max_bytes) {
    return "the file is larger than " + std::to_string(max_bytes) + " bytes";
}

}  // namespace tw::platform
