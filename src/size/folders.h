// Which folder stands for a program, and which folders may be walked at all: never a temporary
// folder, a top-level system folder, a game store's shared library or a folder less than two
// levels below its root, whose totals would not be one program's size or would take very long.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/filesystem.h"
#include "size/probe_item.h"

namespace tw::size {

// A final path as the guards compare it: without the extended-length marker and trailing
// separators (`display`), and the same with its ASCII letters lower-cased (`normalized`).
struct GuardPath {
    std::string display;
    std::string normalized;
};
GuardPath guard_path(std::string_view final_path);

// The text rules over a normalized path.
bool is_launcher_root(std::string_view normalized);
// Whether a path has at least two names below its root (a drive, or the share of a UNC path).
bool has_two_components(std::string_view display);

// Whether a file name is that of an uninstaller: it contains "uninstall", is uninst.exe, or is
// unins followed by digits, with or without .exe.
bool is_uninstaller_name(std::string_view file_name);
// The program path at the start of an uninstall command, or nothing when a quote is not closed.
std::optional<std::string> command_program_path(std::string_view trimmed_command);

// "X:\..." or "\\?\X:\...": a folder on a drive, not a network, device or object path.
bool is_local_drive_path(std::string_view path);

// Whether the probe may walk `folder`: a local drive path (the text is checked before anything is
// opened), an existing folder, and by its final path a local one that none of the guards refuse.
bool is_probe_folder_allowed(platform::FileSystem& fs, std::string_view folder);
std::optional<std::string> folder_for_item(platform::FileSystem& fs, const SizeProbeItem& item);
// Equal for two spellings of the same folder, so that a run measures each folder once.
std::string folder_key(platform::FileSystem& fs, std::string_view folder);

}  // namespace tw::size
