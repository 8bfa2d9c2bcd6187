// The program list as CSV, the one way it is written: by `tidewick-cmd list --csv` and by the
// page's export alike, so that the two files are the same byte for byte.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tw::inventory {

// One header row with the record's keys in their order, then one row per record: UTF-8, rows
// ended by CR LF, a field quoted (its quotes doubled) when it holds a comma, a quote, CR or LF.
// Absent values are empty fields, booleans true/false, numbers in decimal. A text a spreadsheet
// would run as a formula (its first character = + - @, tab or CR) gets a leading apostrophe:
// names and publishers come from registry entries any user can write. `records` is an array of
// objects as `to_json` makes them; a key a record lacks is an empty field.
std::string programs_csv(const nlohmann::ordered_json& records);

// One field as above.
std::string csv_field(const nlohmann::ordered_json& value);

}  // namespace tw::inventory
