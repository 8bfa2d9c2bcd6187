// Windows path text rules shared by the uninstall engine, the size probe and the Win32 seams.
// Pure text: nothing here touches a file system.
#pragma once

#include <array>
#include <string_view>

namespace tw::text {

// The extensions a program named in an uninstall command may have, in the order they are tried.
inline constexpr std::array<std::string_view, 4> kProgramExtensions{".exe", ".cmd", ".bat", ".com"};

// The prefix of extended-length paths (\\?\C:\...), which final-path queries may return.
inline constexpr std::string_view kExtendedLengthMarker = "\\\\?\\";

template <typename Char>
constexpr bool is_path_separator(Char c) {
    return c == Char('\\') || c == Char('/');
}

template <typename Char>
constexpr bool has_path_separator(std::basic_string_view<Char> path) {
    for (Char c : path) {
        if (is_path_separator(c)) return true;
    }
    return false;
}

// "X:\..." or "X:/..." with an ASCII drive letter.
template <typename Char>
constexpr bool is_drive_absolute(std::basic_string_view<Char> path) {
    return path.size() >= 3 && path[1] == Char(':') && is_path_separator(path[2]) &&
           ((path[0] >= Char('A') && path[0] <= Char('Z')) ||
            (path[0] >= Char('a') && path[0] <= Char('z')));
}

// "\\server\..." (or with forward slashes), which includes the \\?\ and \\.\ device forms.
template <typename Char>
constexpr bool starts_with_double_separator(std::basic_string_view<Char> path) {
    return path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]);
}

// `path` without one leading extended-length marker.
constexpr std::string_view strip_extended_length_marker(std::string_view path) {
    if (path.starts_with(kExtendedLengthMarker)) path.remove_prefix(kExtendedLengthMarker.size());
    return path;
}

}  // namespace tw::text
