/*
 * Handles one page command by asking for a file, reading the programs again, putting the requested
 * ones in the caller's order and writing them as CSV or JSON. The caller supplies only ids and the
 * system flag; the row contents come from listed_programs. Arguments are checked before the dialog
 * opens, and the registry is read only after a file has been chosen. Each path that handles the
 * command answers through respond once and returns true.
 */
#include "app/export_list.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/dispatcher.h"
#include "core/args.h"
#include "inventory/program_csv.h"

namespace tw::app {

namespace {

constexpr const char* kCommand = "export_programs";

Result<std::monostate> write_file(const std::string& path, const std::string& bytes) {
    // Going through char8_t makes the path read as UTF-8; a plain char string would be taken in
    // the system code page on Windows.
    const std::filesystem::path where(std::u8string(path.begin(), path.end()));
    std::ofstream file(where, std::ios::binary | std::ios::trunc);
    if (!file) return Error{"Cannot write " + path};
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a failure such as a full disk may show only in the check
    // after it.
    file.close();
    if (!file) return Error{"Cannot write " + path};
    return std::monostate{};
}

}  // namespace

std::string export_file_name(std::string_view computer, std::string_view date) {
    std::string name = "tidewick-programs-";
    for (const char c : computer) {
        // Works byte by byte, so "PC 7" gives "PC_7" and a two-byte UTF-8 letter gives two
        // underscores. The date is appended unchecked.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    if (computer.empty()) name += "PC";
    name.append("-").append(date).append(".csv");
    return name;
}

std::string local_date_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &now) != 0) return "today";
#else
    if (localtime_r(&now, &local) == nullptr) return "today";
#endif
    char text[16];
    if (std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 0) return "today";
    return text;
}

ExportCommands::ExportCommands(platform::Seams& os, platform::SaveDialog& dialog,
                               std::function<std::string()> computer,
                               std::function<std::string()> today)
    : os_(os), dialog_(dialog), computer_(std::move(computer)), today_(std::move(today)) {}

bool ExportCommands::dispatch(std::string_view name, const nlohmann::json& json_args,
                              const Responder& respond) {
    // False tells the caller that the command was not for this table.
    if (name != kCommand) return false;
    const CommandArgs args(name, json_args);
    auto ids = args.required_string_array("ids");
    if (!ids) return respond(Error{ids.error()}), true;
    auto show_system = args.required_bool("showSystem");
    if (!show_system) return respond(Error{show_system.error()}), true;

    const auto chosen = dialog_.ask("Export program list", export_file_name(computer_(), today_()),
                                    {{"CSV (comma-separated, UTF-8)", "csv"}, {"JSON", "json"}});
    if (!chosen) return respond(nlohmann::ordered_json(nullptr)), true;

    // The rows the page shows, in its order, as the list reads them now; one removed since is
    // left out.
    const std::set<std::string> wanted(ids.value().begin(), ids.value().end());
    const auto programs = listed_programs(
        os_, show_system.value() ? inventory::ShowSystem::Yes : inventory::ShowSystem::No,
        [&wanted](const inventory::Program& p) { return wanted.contains(p.id); });
    std::map<std::string, const inventory::Program*> by_id;
    // The map points into programs, which must stay unchanged until the records are built.
    for (const auto& program : programs) by_id[program.id] = &program;
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    // Walking the ids, not the programs, keeps the page's order; an id sent twice gives two rows.
    for (const auto& id : ids.value()) {
        const auto found = by_id.find(id);
        if (found != by_id.end()) records.push_back(inventory::to_json(*found->second));
    }
    // Index 1 is the JSON entry in the filter list passed to ask, so the two must change together.
    const bool json = chosen->type_index == 1;
    // With the replace handler, ill-formed UTF-8 in a registry text becomes a replacement
    // character; the default handler would throw.
    const std::string bytes =
        json ? records.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n"
             : inventory::programs_csv(records);
    if (auto written = write_file(chosen->path, bytes); !written) {
        return respond(Error{written.error()}), true;
    }
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["path"] = chosen->path;
    answer["format"] = json ? "json" : "csv";
    answer["count"] = records.size();
    respond(std::move(answer));
    return true;
}

}  // namespace tw::app
