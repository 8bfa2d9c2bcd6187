/*
 * Writes a program entry as JSON for the page, and builds and takes apart the id that names its
 * registry key. An id is the hive name, the uninstall path and the entry's key name joined by
 * backslashes. parse_program_id() checks only the form and the hive, not whether the key exists.
 */
#include "inventory/program.h"

#include "core/args.h"

namespace tw::inventory {

// Absent optional values are written as null, so every key is present in each answer.
nlohmann::ordered_json to_json(const Program& p) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = p.id;
    j["displayName"] = p.display_name;
    j["publisher"] = text_or_null(p.publisher);
    j["displayVersion"] = text_or_null(p.display_version);
    j["installDate"] = text_or_null(p.install_date);
    j["installLocation"] = text_or_null(p.install_location);
    j["uninstallString"] = text_or_null(p.uninstall_string);
    j["quietUninstallString"] = text_or_null(p.quiet_uninstall_string);
    j["estimatedSizeKb"] = p.estimated_size_kb ? nlohmann::ordered_json(*p.estimated_size_kb)
                                               : nlohmann::ordered_json(nullptr);
    j["windowsInstaller"] = p.windows_installer;
    j["systemComponent"] = p.system_component;
    j["protected"] = p.is_protected;
    j["hive"] = p.hive;
    j["category"] = text_or_null(p.category);
    j["runsUnelevated"] = p.runs_unelevated;
    return j;
}

std::string make_program_id(const HiveRow& row, std::string_view subkey_name) {
    std::string id;
    // The 2 is for the two separating backslashes.
    id.reserve(row.name.size() + row.uninstall_path.size() + subkey_name.size() + 2);
    id.append(row.name).append(1, '\\').append(row.uninstall_path).append(1, '\\');
    id.append(subkey_name);
    return id;
}

// Splits at the first and the last backslash, since the path between them holds its own:
// HKCU\A\B\C gives the current user's root, path A\B and name C. HKCU\A fails, as nothing
// separates a path from a name.
Result<ProgramKeyPath> parse_program_id(std::string_view id) {
    const auto first = id.find('\\');
    if (first == std::string_view::npos) {
        return Error{"Invalid program id: " + std::string(id)};
    }
    const std::string_view hive = id.substr(0, first);
    const std::string_view key_path = id.substr(first + 1);
    // Key names cannot hold a backslash, so the last one always separates the entry's name.
    const auto last = key_path.rfind('\\');
    if (last == std::string_view::npos) {
        return Error{"Invalid program id path: " + std::string(id)};
    }
    platform::RootKey root;
    // Both spellings lead to the same root, and the suffix is not carried into the result. The
    // comparison is case-sensitive, so hklm is refused.
    if (hive == "HKLM" || hive == "HKLM-WOW64") {
        root = platform::RootKey::LocalMachine;
    } else if (hive == "HKCU" || hive == "HKCU-WOW64") {
        root = platform::RootKey::CurrentUser;
    } else {
        return Error{"Unknown registry hive in id: " + std::string(hive)};
    }
    return ProgramKeyPath{root, std::string(key_path.substr(0, last)),
                          std::string(key_path.substr(last + 1))};
}

}  // namespace tw::inventory
