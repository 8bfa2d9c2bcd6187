// What a quarantine folder says about itself (manifest.json) and the form a registry key takes
// there. The manifest is written before anything moves and again after each item, so whatever
// happens mid-way, it tells which items were moved and where each belongs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "leftovers/leftover_item.h"
#include "platform/registry.h"

namespace tw::leftovers {

inline constexpr const char* kManifestName = "manifest.json";
inline constexpr std::size_t kMaxManifestBytes = 4 << 20;
inline constexpr std::size_t kMaxExportBytes = 64 << 20;

// Planned: written before the first move; a manifest still planned when no removal is running
// was interrupted. Moved: every item was handled.
enum class Phase { Planned, Moved };
// Planned: not moved (yet). Moved: in the quarantine. Restored: back where it was.
enum class ItemState { Planned, Moved, Restored };

struct ManifestItem {
    std::string path;
    ItemKind kind = ItemKind::Folder;
    std::optional<std::uint64_t> size_kb;
    ItemState state = ItemState::Planned;
    std::string error;  // why it was not moved, when it was refused
};

struct Manifest {
    std::string id;            // the quarantine folder's name
    std::string program;       // the program's id
    std::string date;          // when it was made, "YYYY-MM-DDTHH:MM:SSZ"
    std::int64_t created = 0;  // the same, in seconds since 1970 (UTC)
    Phase phase = Phase::Planned;
    std::vector<ManifestItem> items;
};

std::string_view to_string(Phase phase);
std::string_view to_string(ItemState state);

std::string manifest_text(const Manifest& manifest);
Result<Manifest> parse_manifest(std::string_view text);

// Where an item lives inside its quarantine folder: named by its place in the list, never by
// anything the manifest says, so that no edited manifest can lead a restore elsewhere.
std::string stored_name(const Manifest& manifest, std::size_t index);

// A registry key with every value exactly as stored: names as UTF-16 units, data as bytes.
struct ExportedValue {
    std::u16string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    bool operator==(const ExportedValue&) const = default;
};
struct ExportedKey {
    std::u16string name;
    std::vector<ExportedValue> values;
    std::vector<ExportedKey> subkeys;
    bool operator==(const ExportedKey&) const = default;
};

std::string export_text(const ExportedKey& key);
Result<ExportedKey> parse_export(std::string_view text);

// A registry key path as items write it: "HKLM\Software\Kodiak" or "HKCU\…" (also spelled
// HKEY_LOCAL_MACHINE / HKEY_CURRENT_USER). HKLM64 is HKLM; HKLM32\Software\… is the 32-bit
// view, HKLM\Software\WOW6432Node\….
struct KeyPath {
    platform::RootKey root = platform::RootKey::LocalMachine;
    std::string path;    // below the root, without a leading or trailing separator
    std::string parent;  // everything before the last segment
    std::string name;    // the last segment
};
// Nothing when the text is not such a path, or names a root or a key right below it.
std::optional<KeyPath> parse_key_path(std::string_view text);

}  // namespace tw::leftovers
