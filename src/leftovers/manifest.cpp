/*
 * Writes and reads the two JSON texts of a quarantine, the manifest and the saved registry key,
 * and splits the registry paths that items carry. Reading is strict: one missing field, wrong type
 * or unknown word refuses the whole text, so callers get a complete object or an error. Registry
 * names and data travel as hex and come back unit for unit, which lets a saved key be compared
 * with the original before that is deleted. The small helpers return an empty result on bad input,
 * and the public parsers turn it into a message.
 */
#include "leftovers/manifest.h"

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "text/text.h"

namespace tw::leftovers {

namespace {

using Json = nlohmann::ordered_json;

// Written into both texts. parse_manifest accepts this exact number and nothing else, so raising
// it makes manifests already on disk unreadable unless the check there is widened.
constexpr int kManifestVersion = 1;
// The top key is depth 0, so 49 levels can be read. A deeper key may still be written by
// export_text, but then it does not parse, and the read-back check before a key is deleted refuses
// it.
constexpr std::size_t kMaxKeyDepth = 48;  // keys nest at most 512 deep; exports far less

std::string hex(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// Accepts what hex writes: pairs of lower-case digits. "0aff" gives the bytes 10 and 255, while
// "0AFF" or an odd length gives nothing. Empty text is valid and gives no bytes, as an unnamed
// value or empty data needs.
std::optional<std::vector<std::uint8_t>> unhex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return out;
}

// A name as UTF-16 units, little-endian, in hex: exact even for names that are not valid UTF-16.
std::string name_hex(const std::u16string& name) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : name) {
        // Low byte first, whatever the machine's own order: "A" is 0x0041 and becomes the bytes 41
        // 00, written "4100". name_from_hex relies on this order.
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return hex(bytes.data(), bytes.size());
}

std::optional<std::u16string> name_from_hex(std::string_view text) {
    auto bytes = unhex(text);
    // An odd byte count would leave half a unit at the end, and the loop below would read past the
    // bytes. So the text's length must be a multiple of four digits.
    if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
    std::u16string name;
    for (std::size_t i = 0; i < bytes->size(); i += 2) {
        name += static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8));
    }
    return name;
}

// A field of another type counts as absent. The type must match exactly: for number_unsigned, -1,
// 1.0 and null are all refused. The pointer leads into the given object and is valid as long as
// that object lives unchanged.
const Json* member(const Json& object, const char* key, Json::value_t type) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->type() != type) return nullptr;
    return &*it;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
    const Json* found = member(object, key, Json::value_t::string);
    if (found == nullptr) return std::nullopt;
    return found->get<std::string>();
}

Json key_json(const ExportedKey& key) {
    Json values = Json::array();
    for (const ExportedValue& value : key.values) {
        // "name" is for people reading the file and may have lost characters; key_from reads
        // "nameUtf16" alone.
        values.push_back({{"name", text::utf16_to_utf8_lossy(value.name)},
                          {"nameUtf16", name_hex(value.name)},
                          {"type", value.type},
                          {"data", hex(value.data.data(), value.data.size())}});
    }
    Json subkeys = Json::array();
    for (const ExportedKey& sub : key.subkeys) subkeys.push_back(key_json(sub));
    return {{"name", text::utf16_to_utf8_lossy(key.name)},
            {"nameUtf16", name_hex(key.name)},
            {"values", std::move(values)},
            {"subkeys", std::move(subkeys)}};
}

std::optional<ExportedKey> key_from(const Json& json, std::size_t depth) {
    if (depth > kMaxKeyDepth) return std::nullopt;
    ExportedKey key;
    const auto name = string_member(json, "nameUtf16");
    const Json* values = member(json, "values", Json::value_t::array);
    const Json* subkeys = member(json, "subkeys", Json::value_t::array);
    if (!name || values == nullptr || subkeys == nullptr) return std::nullopt;
    auto key_name = name_from_hex(*name);
    if (!key_name) return std::nullopt;
    key.name = std::move(*key_name);
    for (const Json& value : *values) {
        const auto value_name = string_member(value, "nameUtf16");
        const auto data = string_member(value, "data");
        const Json* type = member(value, "type", Json::value_t::number_unsigned);
        if (!value_name || !data || type == nullptr) return std::nullopt;
        auto decoded_name = name_from_hex(*value_name);
        auto bytes = unhex(*data);
        // The type is stored as 32 bits. Without this check the cast below would cut a larger
        // number silently: 0x100000001 would become 1.
        if (!decoded_name || !bytes || type->get<std::uint64_t>() > 0xFFFFFFFFu) {
            return std::nullopt;
        }
        key.values.push_back({std::move(*decoded_name),
                              static_cast<std::uint32_t>(type->get<std::uint64_t>()),
                              std::move(*bytes)});
    }
    for (const Json& sub : *subkeys) {
        auto subkey = key_from(sub, depth + 1);
        // One bad subkey refuses the whole tree, so a partial key is not mistaken for the saved
        // one.
        if (!subkey) return std::nullopt;
        key.subkeys.push_back(std::move(*subkey));
    }
    return key;
}

}  // namespace

std::string_view to_string(Phase phase) {
    return phase == Phase::Planned ? "planned" : "moved";
}

std::string_view to_string(ItemState state) {
    switch (state) {
        case ItemState::Planned:
            return "planned";
        case ItemState::Moved:
            return "moved";
        case ItemState::Restored:
            return "restored";
    }
    return "planned";
}

std::string manifest_text(const Manifest& manifest) {
    Json items = Json::array();
    for (const ManifestItem& item : manifest.items) {
        Json one = {{"path", item.path},
                    {"kind", to_string(item.kind)},
                    {"sizeKb", item.size_kb ? Json(*item.size_kb) : Json(nullptr)},
                    {"state", to_string(item.state)}};
        if (!item.error.empty()) one["error"] = item.error;
        items.push_back(std::move(one));
    }
    const Json json = {{"version", kManifestVersion}, {"id", manifest.id},
                       {"program", manifest.program}, {"date", manifest.date},
                       {"created", manifest.created}, {"phase", to_string(manifest.phase)},
                       {"items", std::move(items)}};
    // dump throws by default on strings that are not valid UTF-8, so the manifest's texts must be
    // UTF-8.
    return json.dump(2) + "\n";
}

// Top-level fields are checked before the items, and the first fault ends the reading. Size and
// error are the optional fields of an item.
Result<Manifest> parse_manifest(std::string_view text) {
    auto read = read_json<Json>(text);
    if (!read) return Error{"the manifest " + read.error()};
    const Json& json = read.value();
    const Json* version = member(json, "version", Json::value_t::number_unsigned);
    if (version == nullptr || version->get<std::uint64_t>() != kManifestVersion) {
        return Error{"the manifest is of an unknown version"};
    }
    Manifest manifest;
    const auto id = string_member(json, "id");
    const auto program = string_member(json, "program");
    const auto date = string_member(json, "date");
    const auto phase = string_member(json, "phase");
    const Json* created = member(json, "created", Json::value_t::number_unsigned);
    const Json* items = member(json, "items", Json::value_t::array);
    if (!id || !program || !date || !phase || created == nullptr || items == nullptr ||
        (*phase != "planned" && *phase != "moved")) {
        return Error{"the manifest lacks what a manifest holds"};
    }
    manifest.id = *id;
    manifest.program = *program;
    manifest.date = *date;
    manifest.created = static_cast<std::int64_t>(created->get<std::uint64_t>());
    manifest.phase = *phase == "planned" ? Phase::Planned : Phase::Moved;
    for (const Json& entry : *items) {
        ManifestItem item;
        const auto path = string_member(entry, "path");
        const auto kind = string_member(entry, "kind");
        const auto state = string_member(entry, "state");
        if (!path || !kind || !state || path->empty()) {
            return Error{"an item of the manifest lacks its path, kind or state"};
        }
        const auto item_kind = item_kind_from(*kind);
        if (!item_kind) return Error{"an item of the manifest has an unknown kind"};
        item.path = *path;
        item.kind = *item_kind;
        if (*state == "planned") {
            item.state = ItemState::Planned;
        } else if (*state == "moved") {
            item.state = ItemState::Moved;
        } else if (*state == "restored") {
            item.state = ItemState::Restored;
        } else {
            return Error{"an item of the manifest has an unknown state"};
        }
        if (const Json* size = member(entry, "sizeKb", Json::value_t::number_unsigned)) {
            item.size_kb = size->get<std::uint64_t>();
        }
        item.error = string_member(entry, "error").value_or("");
        manifest.items.push_back(std::move(item));
    }
    return manifest;
}

// Items 0 and 1, a folder and a registry key, are stored as "1" and "2.reg.json". The order of the
// items must not change once one is stored, or names would point at other items. The index must be
// within the list.
std::string stored_name(const Manifest& manifest, std::size_t index) {
    std::string name = std::to_string(index + 1);
    if (manifest.items[index].kind == ItemKind::RegistryKey) name += ".reg.json";
    return name;
}

std::string export_text(const ExportedKey& key) {
    return Json{{"version", kManifestVersion}, {"key", key_json(key)}}.dump(1) + "\n";
}

Result<ExportedKey> parse_export(std::string_view text) {
    // Each nested key costs two levels of JSON, its "subkeys" array and its object, so 48 nested
    // keys take 96. The 8 more leave room for the outer object, the top key and its values.
    auto read = read_json<Json>(text, kMaxKeyDepth * 2 + 8);
    if (!read) return Error{"the saved registry key " + read.error()};
    const Json* key = member(read.value(), "key", Json::value_t::object);
    if (key == nullptr) return Error{"the saved registry key is not one"};
    auto parsed = key_from(*key, 0);
    if (!parsed) return Error{"the saved registry key is not one"};
    return std::move(*parsed);
}

std::optional<KeyPath> parse_key_path(std::string_view text) {
    KeyPath out;
    const auto cut = text.find('\\');
    if (cut == std::string_view::npos) return std::nullopt;
    // The root is compared without regard to case; the path below it keeps its spelling.
    const std::string root = text::to_lower_ascii(text.substr(0, cut));
    out.path = std::string(text.substr(cut + 1));
    if (root == "hklm" || root == "hkey_local_machine" || root == "hklm64") {
        out.root = platform::RootKey::LocalMachine;
    } else if (root == "hklm32") {
        // The 32-bit view of Software, as this 64-bit program reaches it.
        constexpr std::string_view kSoftware = "software\\";
        if (!text::to_lower_ascii(out.path).starts_with(kSoftware)) return std::nullopt;
        out.root = platform::RootKey::LocalMachine;
        // Lower-casing ASCII keeps the length, so the offset found above fits the original text:
        // "HKLM32\Software\Kodiak" becomes "Software\WOW6432Node\Kodiak".
        out.path.insert(kSoftware.size(), "WOW6432Node\\");
    } else if (root == "hkcu" || root == "hkey_current_user") {
        out.root = platform::RootKey::CurrentUser;
    } else {
        return std::nullopt;
    }
    // Every segment must be a name: nothing empty, so the path cannot stop at a root.
    std::size_t start = 0;
    std::size_t segments = 0;
    while (true) {
        const std::size_t end = out.path.find('\\', start);
        const std::string_view segment =
            std::string_view(out.path).substr(start, end == std::string::npos ? end : end - start);
        if (segment.empty()) return std::nullopt;
        ++segments;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // "HKLM\Software" has one segment and is refused. "HKLM\Software\Kodiak" has two and gives the
    // parent "Software" and the name "Kodiak"; delete_key needs both, as it deletes a key by name
    // from the one above.
    if (segments < 2) return std::nullopt;
    const std::size_t last = out.path.rfind('\\');
    out.parent = out.path.substr(0, last);
    out.name = out.path.substr(last + 1);
    return out;
}

}  // namespace tw::leftovers
