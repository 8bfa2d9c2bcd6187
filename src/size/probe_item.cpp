/*
 * Turns a command's array argument into the items a size probe works on, then strips the paths
 * from items that don't match the listed programs. Parsing is all or nothing, while the later
 * check keeps each item and blanks only its texts.
 */
#include "size/probe_item.h"

namespace tw::size {

Result<std::vector<SizeProbeItem>> probe_items_argument(const CommandArgs& args,
                                                        std::string_view key) {
    auto value = args.required_array(key);
    if (!value) return Error{value.error()};
    const nlohmann::json& array = *value.value();
    std::vector<SizeProbeItem> items;
    items.reserve(array.size());
    // The first bad element ends the parse with an error naming the argument, so no partial list
    // is returned.
    for (const auto& element : array) {
        if (!element.is_object()) {
            return args.invalid(key, invalid_type_reason(element, "struct SizeProbeItem"));
        }
        SizeProbeItem item;
        const auto id = element.find("id");
        if (id == element.end()) return args.invalid(key, "missing field `id`");
        if (!id->is_string()) return args.invalid(key, invalid_type_reason(*id, "a string"));
        item.id = id->get<std::string>();
        auto location = optional_text_member(element, "installLocation");
        if (!location) return args.invalid(key, location.error());
        item.install_location = std::move(location.value());
        auto command = optional_text_member(element, "uninstallString");
        if (!command) return args.invalid(key, command.error());
        item.uninstall_string = std::move(command.value());
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<SizeProbeItem> keep_listed_folders(std::vector<SizeProbeItem> items,
                                               const ListedPrograms& listed) {
    for (SizeProbeItem& item : items) {
        // Both texts must equal the listed ones exactly; two absent values match, but an absent
        // one and an empty string don't.
        const auto found = listed.find(item.id);
        if (found != listed.end() && found->second.install_location == item.install_location &&
            found->second.uninstall_string == item.uninstall_string) {
            continue;
        }
        // With both texts gone, folder_for_item returns nothing and the probe skips the item
        // without opening a folder.
        item.install_location.reset();
        item.uninstall_string.reset();
    }
    return items;
}

}  // namespace tw::size
