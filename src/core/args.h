// Decoding a command's JSON arguments, with the error texts the page shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tw {

// "invalid type: {found}, expected {expected}"
std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected);

// An optional text member of an object: absent and null both mean none. The error is the
// reason only ("invalid type: ..."), for the caller to place.
Result<std::optional<std::string>> optional_text_member(const nlohmann::json& object,
                                                        std::string_view member);

// The other way: an optional text as a JSON value, the text or null.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text);

class CommandArgs {
  public:
    CommandArgs(std::string_view command, const nlohmann::json& args)
        : command_(command), args_(args) {}

    // The value under `key`, or the "missing required key" error.
    Result<const nlohmann::json*> required(std::string_view key) const;

    // The array under `key`, or the missing-key or wrong-type error.
    Result<const nlohmann::json*> required_array(std::string_view key) const;

    Result<bool> required_bool(std::string_view key) const;
    Result<std::vector<std::string>> required_string_array(std::string_view key) const;

    // "invalid args `{key}` for command `{command}`: {reason}"
    Error invalid(std::string_view key, std::string_view reason) const;

    const std::string& command() const { return command_; }

  private:
    std::string command_;
    const nlohmann::json& args_;
};

}  // namespace tw
