/*
 * Builds the CSV text by walking one fixed column table, for the header and again for each record,
 * so the key order inside a record does not matter. A value found under its key goes through
 * csv_field, which picks a text form by JSON type, and strings, arrays and objects end in
 * quoted_if_needed.
 */
#include "inventory/program_csv.h"

#include <array>
#include <string_view>

namespace tw::inventory {

namespace {

// The record's keys, in the order `to_json` writes them.
constexpr std::array<std::string_view, 15> kColumns{"id",
                                                    "displayName",
                                                    "publisher",
                                                    "displayVersion",
                                                    "installDate",
                                                    "installLocation",
                                                    "uninstallString",
                                                    "quietUninstallString",
                                                    "estimatedSizeKb",
                                                    "windowsInstaller",
                                                    "systemComponent",
                                                    "protected",
                                                    "hive",
                                                    "category",
                                                    "runsUnelevated"};

// Turns a"b into "a""b"; text with none of the four characters comes back unchanged.
std::string quoted_if_needed(std::string text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string csv_field(const nlohmann::ordered_json& value) {
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number()) return value.dump();
    // Arrays and objects become compact JSON. The replace handler puts U+FFFD where the bytes are
    // not valid UTF-8; the default handler would throw.
    if (!value.is_string()) {
        return quoted_if_needed(
            value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    std::string text = value.get<std::string>();
    // Numbers have already returned, so -5 stays -5, while the text =A1,B1 becomes '=A1,B1 here
    // and is then quoted for its comma.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos) {
        text.insert(text.begin(), '\'');
    }
    return quoted_if_needed(std::move(text));
}

std::string programs_csv(const nlohmann::ordered_json& records) {
    std::string out;
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        if (i > 0) out += ',';
        out += kColumns[i];
    }
    out += "\r\n";
    // Anything but an array gives the header row alone.
    if (!records.is_array()) return out;
    for (const auto& record : records) {
        for (std::size_t i = 0; i < kColumns.size(); ++i) {
            if (i > 0) out += ',';
            // The comma is already written, so a record that is no object still gives a full row
            // of empty fields.
            if (!record.is_object()) continue;
            const auto it = record.find(std::string(kColumns[i]));
            if (it != record.end()) out += csv_field(*it);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace tw::inventory
