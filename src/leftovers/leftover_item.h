// One thing an uninstaller left behind, as the scan proposes it and as removal and restore take
// it. A path is either a file-system path in the platform's own spelling or a registry key
// written with its root and view ("HKLM\Software\Kodiak", "HKLM64\…", "HKCU\…"; see
// the registry key paths).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::leftovers {

enum class ItemKind { Folder, File, Shortcut, RegistryKey };

// Certain: the program's own records name it (the install folder recorded for it, keys its own
// entry names). Likely: found by an exact name match. Only certain items are ticked by default.
enum class Confidence { Certain, Likely };

struct LeftoverItem {
    std::string path;
    ItemKind kind = ItemKind::Folder;
    std::string reason;  // plain words for the user: why this item is thought to be the program's
    Confidence confidence = Confidence::Likely;
    std::optional<std::uint64_t> size_kb;  // none when it could not be measured
};

// The names these take in JSON ("kind", "confidence" fields).
std::string_view to_string(ItemKind kind);
std::string_view to_string(Confidence confidence);
std::optional<ItemKind> item_kind_from(std::string_view text);
std::optional<Confidence> confidence_from(std::string_view text);

}  // namespace tw::leftovers
