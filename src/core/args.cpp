/*
 * Turns a command's JSON arguments into typed values, or into error texts that name the command,
 * the key and what was found instead. The array and flag readers go through required() first, so a
 * missing key is reported before a wrong type. Returned pointers refer into the JSON given to the
 * constructor, which must outlive both them and the CommandArgs object.
 */
#include "core/args.h"

namespace tw {

namespace {

std::string describe_json_value(const nlohmann::json& value) {
    using nlohmann::json;
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::string:
            // A plain dump() throws on text that is not valid UTF-8; replacing the bad bytes lets
            // the error text be built anyway.
            return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        // Reached by binary and discarded values, which have no JSON spelling.
        default:
            return "value";
    }
}

}  // namespace

std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

Error CommandArgs::invalid(std::string_view key, std::string_view reason) const {
    return Error{"invalid args `" + std::string(key) + "` for command `" + command_ +
                 "`: " + std::string(reason)};
}

Result<const nlohmann::json*> CommandArgs::required(std::string_view key) const {
    // Arguments that are not an object, null included, count as having no keys. A key present with
    // the value null is found, and left to the caller's type check.
    if (args_.is_object()) {
        auto it = args_.find(key);
        if (it != args_.end()) return &*it;
    }
    return Error{"command " + command_ + " missing required key " + std::string(key)};
}

Result<const nlohmann::json*> CommandArgs::required_array(std::string_view key) const {
    auto value = required(key);
    if (!value) return value;
    if (!value.value()->is_array()) {
        return invalid(key, invalid_type_reason(*value.value(), "a sequence"));
    }
    return value;
}

Result<bool> CommandArgs::required_bool(std::string_view key) const {
    auto value = required(key);
    if (!value) return Error{value.error()};
    if (!value.value()->is_boolean()) {
        return invalid(key, invalid_type_reason(*value.value(), "a boolean"));
    }
    return value.value()->get<bool>();
}

Result<std::optional<std::string>> optional_text_member(const nlohmann::json& object,
                                                        std::string_view member) {
    // find() gives end() on a value that is not an object, so such a value reads as no text rather
    // than as an error.
    const auto it = object.find(member);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return Error{invalid_type_reason(*it, "a string")};
    return std::optional<std::string>(it->get<std::string>());
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

Result<std::vector<std::string>> CommandArgs::required_string_array(std::string_view key) const {
    auto value = required_array(key);
    if (!value) return Error{value.error()};
    const nlohmann::json& array = *value.value();
    std::vector<std::string> out;
    out.reserve(array.size());
    for (const auto& element : array) {
        // The first wrong element ends the reading: for ["a", 5] the reason is "invalid type:
        // integer `5`, expected a string", and no partial list is returned.
        if (!element.is_string()) return invalid(key, invalid_type_reason(element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace tw
