// The settings record, its JSON form and its file.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/app_files.h"

namespace tw::sillwork {

using Json = nlohmann::ordered_json;

inline constexpr double kMinOpacity = 0.35;
inline constexpr double kMaxOpacity = 1.0;
// A settings file is a few hundred bytes; a longer one than this is not read at all (it cannot
// be read, as a file without access cannot), so that a planted giant cannot fill the memory.
inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

struct PersistedSettings {
    double opacity = 1.0;
    bool always_on_top = false;
    bool start_minimised = false;
    // Opaque to native code. Present-and-null is possible after a change from the page.
    std::optional<Json> window_bounds;
    // Every other key, in plain byte order of the key.
    std::map<std::string, Json> extra;

    bool operator==(const PersistedSettings&) const = default;
};

// Defaults an application supplies for a first start, keyed like the settings object.
using DefaultSettings = std::map<std::string, Json>;

// The opacity limited to the allowed range; not finite counts as fully opaque.
double limit_opacity(double value);
// As limit_opacity, and a value within 0.0001 of 0.94 (an old build's stand-in for "opaque")
// becomes 1.0.
double normalise_opacity(double value);

// The settings object: what commands answer and events carry.
Json settings_json(const PersistedSettings& settings);

// The exact text of the settings file.
std::string settings_file_text(const PersistedSettings& settings);

// Reads the file's text as a settings record; nothing when it is not one (not JSON, not an
// object, a known key of the wrong type, a key given twice).
std::optional<PersistedSettings> parse_settings(const std::string& text);

// The settings of a first start: the record's defaults with `defaults` laid over them.
PersistedSettings settings_from_defaults(const DefaultSettings& defaults);

// Loads the file, or writes the defaults when there is none or it cannot be understood. Fails
// only when the file is there but cannot be read (longer than kMaxSettingsFileBytes included),
// or the defaults cannot be written.
Result<PersistedSettings> load_settings(platform::AppFiles& files, const std::string& path,
                                        const DefaultSettings& defaults);

// Writes the whole file, creating its folder first. Nothing on success.
std::optional<Error> save_settings(platform::AppFiles& files, const std::string& path,
                                   const PersistedSettings& settings);

// Lays the members of `partial` over the settings (a value that is not an object changes
// nothing). Unlike loading, 0.94 is kept as it is.
void merge_settings(PersistedSettings& settings, const nlohmann::json& partial);

}  // namespace tw::sillwork
