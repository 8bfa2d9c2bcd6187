/*
 * Records what an installed program looks like (names, folders, product code, the shortcuts that
 * point into it) and keeps each record as a JSON file in a folder whose permissions are checked on
 * every use. take_snapshot fills a Snapshot from the inventory entry and from a search of the
 * Start menu and desktop folders. SnapshotStore::save turns it into text with to_json and names
 * the file with snapshot_file_name. SnapshotStore::load finds the file by the same name and
 * rebuilds the record with snapshot_from_json, so the two JSON functions must agree on every key.
 * Both store methods first go through SnapshotStore::folder, which hands out a path only after
 * both folder levels pass.
 */
#include "leftovers/snapshot.h"

#include "core/args.h"
#include "core/json_read.h"
#include "leftovers/deny_list.h"
#include "platform/folder_trust.h"
#include "text/text.h"
#include "uninstall/command.h"

namespace tw::leftovers {

namespace {

// Written by to_json and demanded by snapshot_from_json: raising it makes every file saved under
// the old number unreadable.
constexpr int kFormat = 1;
// A snapshot is a few kilobytes; anything far larger was not written by this program.
constexpr std::size_t kMaxSnapshotBytes = 1024 * 1024;
// How deep the Start menu's Programs folders are searched for shortcuts.
constexpr int kStartMenuDepth = 3;

Result<std::optional<std::string>> read_optional_text(const nlohmann::json& json, const char* key) {
    auto value = optional_text_member(json, key);
    if (!value) return Error{std::string("\"") + key + "\" is not text"};
    return value;
}

// Collects the shortcut files below a folder, not following links.
class ShortcutCollector final : public platform::DirectoryVisitor {
  public:
    // `depth` is how many more levels may be entered. With 3, shortcuts in the folder itself and
    // up to three folders below it are found; with 0, only those directly in it.
    ShortcutCollector(platform::FileSystem& files, std::vector<std::string>& found, int depth)
        : files_(files), found_(found), depth_(depth) {}
    // Links are turned away before the directory test because a link to a folder carries both
    // attributes and would otherwise be entered.
    platform::Visit on_entry(const platform::EntryInfo& info) override {
        if ((info.attributes & platform::kAttrReparsePoint) != 0) return platform::Visit::Next;
        if ((info.attributes & platform::kAttrDirectory) != 0) {
            return depth_ > 0 ? platform::Visit::Enter : platform::Visit::Next;
        }
        return platform::Visit::Enter;  // its path, to look at its name
    }
    // Called for files as well as folders, since on_entry answers Enter for both; that is why the
    // attributes are tested again here.
    void on_subdirectory(std::string path, const platform::EntryInfo& info) override {
        if ((info.attributes & platform::kAttrDirectory) != 0) {
            // Each level gets its own collector with one level less to go, while all of them
            // append to the same `found`.
            ShortcutCollector inner(files_, found_, depth_ - 1);
            files_.list_directory(path, inner);
        } else if (text::ends_with_ignore_ascii_case(path, ".lnk")) {
            found_.push_back(std::move(path));
        }
    }

  private:
    platform::FileSystem& files_;
    std::vector<std::string>& found_;
    int depth_;
};

// 64-bit FNV-1a. The result becomes part of file names on disk, so any change here would leave
// saved snapshots unfindable.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast, a byte above 0x7F would be sign-extended where char is signed and
        // would flip the upper bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

nlohmann::ordered_json to_json(const Snapshot& snapshot) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["format"] = kFormat;
    json["id"] = snapshot.id;
    json["displayName"] = snapshot.display_name;
    json["publisher"] = text_or_null(snapshot.publisher);
    json["displayVersion"] = text_or_null(snapshot.display_version);
    json["installFolder"] = text_or_null(snapshot.install_folder);
    json["uninstallerFolder"] = text_or_null(snapshot.uninstaller_folder);
    json["productCode"] = text_or_null(snapshot.product_code);
    json["hive"] = snapshot.hive;
    json["shortcuts"] = nlohmann::ordered_json::array();
    for (const RecordedShortcut& shortcut : snapshot.shortcuts) {
        // The JSON library takes a list of pairs that each begin with text as an object, so this
        // appends one object with two members, not nested arrays.
        json["shortcuts"].push_back({{"path", shortcut.path}, {"target", shortcut.target}});
    }
    json["started"] = snapshot.started;
    // Null stands for a snapshot without an end time; both branches are spelled as JSON values
    // because the conditional needs one common type.
    json["ended"] =
        snapshot.ended ? nlohmann::ordered_json(*snapshot.ended) : nlohmann::ordered_json();
    return json;
}

// Stops at the first member that does not fit and returns only the error, never a half-filled
// snapshot. Members it does not know are ignored.
Result<Snapshot> snapshot_from_json(const nlohmann::json& json) {
    if (!json.is_object()) return Error{"a snapshot is not an object"};
    const auto format = json.find("format");
    // The type is tested before get<int>, which throws on text. A format written as 1.0 is
    // refused, being a floating-point number.
    if (format == json.end() || !format->is_number_integer() || format->get<int>() != kFormat) {
        return Error{"a snapshot of an unknown format"};
    }
    Snapshot snapshot;
    // Returns the error, or nothing on success; `out` is written only on success. Empty text is
    // accepted.
    const auto text = [&](const char* key, std::string& out) -> std::optional<Error> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) {
            return Error{std::string("the snapshot's \"") + key + "\" is missing or not text"};
        }
        out = it->get<std::string>();
        return std::nullopt;
    };
    if (auto bad = text("id", snapshot.id)) return *bad;
    if (auto bad = text("displayName", snapshot.display_name)) return *bad;
    if (auto bad = text("hive", snapshot.hive)) return *bad;
    // Each key is paired with a pointer to the field it fills, so the loop below can write
    // straight into `snapshot`.
    const std::pair<const char*, std::optional<std::string>*> optional[] = {
        {"publisher", &snapshot.publisher},
        {"displayVersion", &snapshot.display_version},
        {"installFolder", &snapshot.install_folder},
        {"uninstallerFolder", &snapshot.uninstaller_folder},
        {"productCode", &snapshot.product_code}};
    for (const auto& [key, out] : optional) {
        auto value = read_optional_text(json, key);
        if (!value) return Error{"the snapshot's " + value.error()};
        *out = std::move(value.value());
    }
    const auto shortcuts = json.find("shortcuts");
    if (shortcuts == json.end() || !shortcuts->is_array()) {
        return Error{"the snapshot's \"shortcuts\" is not a list"};
    }
    for (const auto& item : *shortcuts) {
        // contains comes before each [] because looking up a missing key in a const JSON object is
        // undefined behaviour.
        if (!item.is_object() || !item.contains("path") || !item["path"].is_string() ||
            !item.contains("target") || !item["target"].is_string()) {
            return Error{"the snapshot holds a shortcut without path or target"};
        }
        snapshot.shortcuts.push_back(
            {item["path"].get<std::string>(), item["target"].get<std::string>()});
    }
    const auto started = json.find("started");
    // The parser stores whole numbers from zero up as unsigned, so -5 and 1.5 are both refused
    // here.
    if (started == json.end() || !started->is_number_unsigned()) {
        return Error{"the snapshot's \"started\" is not a time"};
    }
    snapshot.started = started->get<std::uint64_t>();
    // A missing member and a null one mean the same: no end time.
    const auto ended = json.find("ended");
    if (ended != json.end() && !ended->is_null()) {
        if (!ended->is_number_unsigned()) return Error{"the snapshot's \"ended\" is not a time"};
        snapshot.ended = ended->get<std::uint64_t>();
    }
    return snapshot;
}

// Does not set `started` or `ended`; those are left to the caller.
Snapshot take_snapshot(const inventory::Program& program, platform::FileSystem& files,
                       const platform::KnownPlaces& places) {
    Snapshot snapshot;
    snapshot.id = program.id;
    snapshot.display_name = program.display_name;
    snapshot.publisher = program.publisher;
    snapshot.display_version = program.display_version;
    // A location made only of blanks counts as none, so it never becomes a folder to match
    // shortcuts against.
    if (program.install_location && !text::trim_unicode(*program.install_location).empty()) {
        snapshot.install_folder = text::trim_unicode(*program.install_location);
    }
    snapshot.uninstaller_folder = uninstaller_folder(program.uninstall_string);
    if (program.windows_installer) {
        const auto key = inventory::parse_program_id(program.id);
        if (key && uninstall::is_braced_product_code(key.value().subkey_name)) {
            snapshot.product_code = key.value().subkey_name;
        }
    }
    snapshot.hive = program.hive;

    std::vector<std::string> found;
    for (const auto& folder : {places.common_programs, places.programs}) {
        if (!folder) continue;
        ShortcutCollector collect(files, found, kStartMenuDepth);
        files.list_directory(*folder, collect);
    }
    for (const auto& folder : {places.common_desktop, places.desktop}) {
        if (!folder) continue;
        // Depth 0: folders lying on a desktop are not searched.
        ShortcutCollector collect(files, found, 0);
        files.list_directory(*folder, collect);
    }
    // A folder the deny-list protects (an entry naming Program Files itself) is nobody's own:
    // every other program's shortcuts point into it.
    const DenyList deny = build_deny_list(places, {}, {});
    std::vector<std::string> own;
    // A refused folder is still recorded in the snapshot; it is only kept out of the shortcut
    // matching.
    for (const auto& folder : {snapshot.install_folder, snapshot.uninstaller_folder}) {
        if (folder && !deny.folder_refusal(*folder)) own.push_back(*folder);
    }
    // With no folder of its own nothing can match, so the loop runs over an empty list and no
    // shortcut is opened.
    for (const std::string& path : own.empty() ? std::vector<std::string>() : found) {
        const auto target = platform::shortcut_target(path);
        if (!target) continue;
        for (const std::string& folder : own) {
            if (path_within(*target, folder)) {
                snapshot.shortcuts.push_back({path, *target});
                // Stops at the first match, so a target inside both folders, as when the
                // uninstaller sits below the install folder, is recorded once.
                break;
            }
        }
    }
    return snapshot;
}

// Keeps up to 80 ASCII letters and digits of the id for a readable name and adds the hash of the
// whole id to tell ids apart. "a-b" and "ab" both begin with "ab-" but differ in the hash. The
// name is at most 80 + 1 + 16 + 5 = 102 characters and cannot contain a path separator.
std::string snapshot_file_name(std::string_view id) {
    std::string name;
    for (const char c : id) {
        const bool keep =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (keep && name.size() < 80) name += c;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::uint64_t hash = fnv1a(id);
    std::string hex(16, '0');
    // Fills from the right, four bits at a time: a hash of 0x2f puts 'f' at index 15 and '2' at
    // 14, and the rest stay '0'.
    for (int i = 15; i >= 0; --i, hash >>= 4)
        hex[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
    return name + "-" + hex + ".json";
}

// Three outcomes: an error when a folder cannot be used, an empty value when one is missing and
// `create` is false, otherwise the path.
Result<std::optional<std::string>> SnapshotStore::folder(bool create) {
    const std::optional<std::string> program_data = private_files_.program_data();
    if (!program_data) return Error{"the machine's application-data folder is unknown"};
    const std::optional<std::string> administrator = permissions_.administrator_account();
    const std::string ours = *program_data + "\\" + app_folder_;
    const std::string snapshots = ours + "\\snapshots";
    // The outer folder is checked first, since whoever can change it could replace the one inside.
    for (const std::string& folder : {ours, snapshots}) {
        const auto state = permissions_.state(folder);
        if (!state) return Error{folder + " cannot be examined: " + state.error()};
        if (!state.value().exists) {
            if (!create) return std::optional<std::string>();
            if (auto failed = private_files_.create_private_folder(folder)) {
                return Error{failed->message};
            }
        } else if (state.value().link || !state.value().directory) {
            return Error{folder + " is not a folder of its own; snapshots are not kept there"};
        }
        // Runs for a folder just created as well, so its actual permissions are read back before
        // anything is written there.
        const auto security = permissions_.read(folder);
        if (!security) {
            return Error{"the permissions of " + folder + " cannot be read: " + security.error()};
        }
        if (auto fault = platform::fault_in_folder(security.value(), administrator)) {
            return Error{folder + " " + *fault + "; snapshots are not kept there"};
        }
    }
    return std::optional<std::string>(snapshots);
}

// Saving again under the same id replaces the earlier file. The path can be dereferenced below
// because folder(true) never returns an empty value.
std::optional<Error> SnapshotStore::save(const Snapshot& snapshot) {
    auto where = folder(true);
    if (!where) return Error{where.error()};
    const std::string path = *where.value() + "\\" + snapshot_file_name(snapshot.id);
    if (auto failed = files_.replace_file(path, to_json(snapshot).dump(2) + "\n")) {
        return Error{"the snapshot of " + snapshot.display_name +
                     " cannot be saved: " + failed->message};
    }
    return std::nullopt;
}

// An empty value means there is no snapshot for this id; an error means one may exist but its
// folder or file cannot be used.
Result<std::optional<Snapshot>> SnapshotStore::load(std::string_view id) {
    auto where = folder(false);
    if (!where) return Error{where.error()};
    if (!where.value()) return std::optional<Snapshot>();
    const std::string path = *where.value() + "\\" + snapshot_file_name(id);
    if (!files_.exists(path)) return std::optional<Snapshot>();
    auto bytes = files_.read_text(path, kMaxSnapshotBytes);
    if (!bytes) return Error{"the snapshot " + path + " cannot be read: " + bytes.error()};
    const auto json = read_json(bytes.value());
    if (!json) return Error{"the snapshot " + path + " " + json.error()};
    auto snapshot = snapshot_from_json(json.value());
    if (!snapshot) return Error{path + ": " + snapshot.error()};
    // A file of another id's name (a hash collision, or a copy) is not this program's.
    if (snapshot.value().id != id) return std::optional<Snapshot>();
    return std::optional<Snapshot>(std::move(snapshot.value()));
}

}  // namespace tw::leftovers
