// Reading JSON text that comes from outside the program (the view channel, the page, files,
// command lines) with a bound on how deeply it nests.
//
// The JSON library parses without recursion, but much of what is done with a value afterwards
// (copying it, comparing it, writing it out) takes one stack frame per level. A few thousand
// levels are enough to exhaust a thread's stack, and the text that carries them is tiny. Nothing
// we read legitimately nests more than about five levels (a page call's arguments, a window's
// bounds in the settings file), so 64 leaves ample room for what a later version might add while
// keeping every walk over a value to a few kilobytes of stack on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tw {

inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether no array or object in `text` lies more than `max_depth` levels deep (the outermost
// counts as one). One pass over the bytes, skipping strings and their escapes, with no
// recursion; the text need not be valid JSON (parsing it is a separate step).
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The error of read_json: the text "is not valid JSON" or "is nested deeper than N levels",
// phrased to follow the caller's name for the text.
std::string json_depth_error(std::size_t max_depth);
inline constexpr const char* kJsonInvalidError = "is not valid JSON";

// Parses outside JSON text, refusing text nested deeper than `max_depth` before parsing it.
template <typename Json = nlohmann::json>
Result<Json> read_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
    if (!json_depth_within(text, max_depth)) return Error{json_depth_error(max_depth)};
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return Error{kJsonInvalidError};
    return value;
}

// The same for callers that test the parsed value for `is_discarded()`: too deep reads as
// unreadable.
template <typename Json = nlohmann::json>
Json read_json_or_discarded(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
    Result<Json> read = read_json<Json>(text, max_depth);
    if (!read) return Json(Json::value_t::discarded);
    return std::move(read).value();
}

}  // namespace tw
