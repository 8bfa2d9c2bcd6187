/*
 * Turns the settings record into JSON text and back, and keeps it in one file. Loading parses the
 * text, normalises the opacity and writes the file again when that moved the number; text that
 * does not parse is replaced by the defaults. Later changes come as a partial object laid over the
 * record in memory, which writes nothing to disk. Parsing refuses the whole file for a known key
 * of the wrong type, while defaults and partial changes are more lenient. Nothing here takes a
 * lock, so a record shared between threads needs one held by the caller.
 */
#include "sillwork/settings.h"

#include <cmath>
#include <set>

#include "core/json_read.h"

namespace tw::sillwork {

namespace {

constexpr double kLegacyOpaque = 0.94;
constexpr double kLegacyOpaqueTolerance = 0.0001;
// The gap between 1.0 and the next larger double. load_settings rewrites the file only when
// normalising moved the opacity by more than this.
constexpr double kDoubleEpsilon = 2.220446049250313e-16;

// A template because the file and the defaults use the ordered JSON type, and partial changes the
// sorted one.
template <typename J>
bool is_number(const J& value) {
    return value.is_number_integer() || value.is_number_unsigned() || value.is_number_float();
}

// Top-level keys given more than once make the file unreadable as settings; a plain JSON
// reader would silently keep the last one.
bool has_duplicate_top_level_key(const std::string& text) {
    std::set<std::string> seen;
    bool duplicate = false;
    // The parser reports keys of the outermost object at depth 1, so {"a":1,"b":{"a":2}} has no
    // duplicate: the inner "a" comes at depth 2.
    const auto check = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1) {
            if (!seen.insert(parsed.template get<std::string>()).second) duplicate = true;
        }
        return true;
    };
    const Json ignored = Json::parse(text, check, /*allow_exceptions=*/false);
    (void)ignored;
    return duplicate;
}

}  // namespace

double limit_opacity(double value) {
    // NaN compares false with both bounds and would pass through them, so it is caught first.
    // Minus infinity becomes opaque here too, not the minimum.
    if (!std::isfinite(value)) return kMaxOpacity;
    if (value < kMinOpacity) return kMinOpacity;
    if (value > kMaxOpacity) return kMaxOpacity;
    return value;
}

double normalise_opacity(double value) {
    const double limited = limit_opacity(value);
    // 0.94005 is 0.00005 away and becomes 1.0; 0.9402 is 0.0002 away and stays.
    return std::fabs(limited - kLegacyOpaque) < kLegacyOpaqueTolerance ? kMaxOpacity : limited;
}

Json settings_json(const PersistedSettings& settings) {
    try {
        Json object = Json::object();
        object["opacity"] = settings.opacity;
        object["alwaysOnTop"] = settings.always_on_top;
        object["startMinimised"] = settings.start_minimised;
        // An absent value writes no key, while a present null is written as null.
        if (settings.window_bounds) object["windowBounds"] = *settings.window_bounds;
        // Extras come last and would overwrite a known key of the same name. The functions that
        // fill `extra` here take the known keys out first, which prevents that.
        for (const auto& [key, value] : settings.extra) object[key] = value;
        return object;
    } catch (...) {
        return nullptr;
    }
}

std::string settings_file_text(const PersistedSettings& settings) {
    // The JSON form already holds the members in file order; the writer prints doubles as the
    // shortest text that reads back the same, with ".0" after whole numbers.
    return settings_json(settings).dump(2);
}

std::optional<PersistedSettings> parse_settings(const std::string& text) {
    const Json parsed = read_json_or_discarded<Json>(text);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    if (has_duplicate_top_level_key(text)) return std::nullopt;

    PersistedSettings settings;
    for (const auto& [key, value] : parsed.items()) {
        if (key == "opacity") {
            if (!is_number(value)) return std::nullopt;
            // Kept as stored, even out of range: load_settings compares this raw number with the
            // normalised one.
            settings.opacity = value.get<double>();
        } else if (key == "alwaysOnTop" || key == "startMinimised") {
            if (!value.is_boolean()) return std::nullopt;
            (key == "alwaysOnTop" ? settings.always_on_top : settings.start_minimised) =
                value.get<bool>();
        } else if (key == "windowBounds") {
            // A null in the file counts as absent, unlike in merge_settings, so the next save
            // drops the key.
            if (!value.is_null()) settings.window_bounds = value;
        } else {
            settings.extra[key] = value;
        }
    }
    return settings;
}

PersistedSettings settings_from_defaults(const DefaultSettings& defaults) {
    PersistedSettings settings;
    for (const auto& [key, value] : defaults) {
        if (key == "opacity") {
            // A default that is not a number leaves the record's own 1.0 in place.
            if (is_number(value)) settings.opacity = normalise_opacity(value.get<double>());
        } else if (key == "alwaysOnTop") {
            settings.always_on_top = value.is_boolean() && value.get<bool>();
        } else if (key == "startMinimised") {
            settings.start_minimised = value.is_boolean() && value.get<bool>();
        } else if (key == "windowBounds") {
            settings.window_bounds = value;
        } else {
            settings.extra[key] = value;
        }
    }
    return settings;
}

Result<PersistedSettings> load_settings(platform::AppFiles& files, const std::string& path,
                                        const DefaultSettings& defaults) {
    if (files.exists(path)) {
        Result<std::string> text = files.read_text(path, kMaxSettingsFileBytes);
        // Returning here, without falling through to the defaults, keeps an unreadable file from
        // being overwritten.
        if (!text) return Error{text.error()};
        if (std::optional<PersistedSettings> settings = parse_settings(text.value())) {
            const double stored = settings->opacity;
            settings->opacity = normalise_opacity(stored);
            // A stored 0.94 became 1.0, a move of 0.06, so the file is rewritten; 0.5 is unchanged
            // and costs no write. A failed rewrite is ignored because the record in memory is
            // already right and the next load normalises again.
            if (!std::isfinite(stored) || std::fabs(stored - settings->opacity) > kDoubleEpsilon) {
                (void)save_settings(files, path, *settings);
            }
            return *settings;
        }
        // Not a settings file we can read: the defaults replace it below.
    }
    PersistedSettings settings = settings_from_defaults(defaults);
    if (std::optional<Error> failed = save_settings(files, path, settings)) return *failed;
    return settings;
}

std::optional<Error> save_settings(platform::AppFiles& files, const std::string& path,
                                   const PersistedSettings& settings) {
    const std::string folder = platform::parent_folder(path);
    if (!folder.empty()) {
        if (std::optional<Error> failed = files.create_folders(folder)) return failed;
    }
    return files.replace_file(path, settings_file_text(settings));
}

void merge_settings(PersistedSettings& settings, const nlohmann::json& partial) {
    if (!partial.is_object()) return;
    for (const auto& [key, value] : partial.items()) {  // nlohmann::json keeps keys sorted
        if (key == "opacity") {
            // A value of the wrong type keeps the current setting. 1.7 is limited to 1.0, but 0.94
            // stays until a saved file is loaded again.
            if (is_number(value)) settings.opacity = limit_opacity(value.get<double>());
        } else if (key == "alwaysOnTop") {
            if (value.is_boolean()) settings.always_on_top = value.get<bool>();
        } else if (key == "startMinimised") {
            if (value.is_boolean()) settings.start_minimised = value.get<bool>();
        } else if (key == "windowBounds") {
            // A null is stored as a present value, so it appears in the JSON form.
            settings.window_bounds = Json(value);
        } else {
            // The new value replaces the old one whole: nested objects are not merged, and null is
            // stored, not taken as a removal.
            settings.extra[key] = Json(value);
        }
    }
}

}  // namespace tw::sillwork
