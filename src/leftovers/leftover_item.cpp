/*
 * Turns item kinds and confidence levels into the words kept in JSON and back again, giving
 * nothing for a word it does not know.
 */
#include "leftovers/leftover_item.h"

namespace tw::leftovers {

std::string_view to_string(ItemKind kind) {
    switch (kind) {
        case ItemKind::Folder:
            return "folder";
        case ItemKind::File:
            return "file";
        case ItemKind::Shortcut:
            return "shortcut";
        case ItemKind::RegistryKey:
            return "registry-key";
    }
    return "folder";
}

std::string_view to_string(Confidence confidence) {
    return confidence == Confidence::Certain ? "certain" : "likely";
}

std::optional<ItemKind> item_kind_from(std::string_view text) {
    // Runs to_string backwards, so both directions share one spelling. A kind added to the enum
    // must join this list too, or it would be written but not read back.
    for (ItemKind kind :
         {ItemKind::Folder, ItemKind::File, ItemKind::Shortcut, ItemKind::RegistryKey}) {
        if (text == to_string(kind)) return kind;
    }
    return std::nullopt;
}

std::optional<Confidence> confidence_from(std::string_view text) {
    if (text == "certain") return Confidence::Certain;
    if (text == "likely") return Confidence::Likely;
    return std::nullopt;
}

}  // namespace tw::leftovers
