/*
 * Carries out the scan in one pass of Scan::run: the recorded folders first, then name matches
 * under three application-data folders, then shortcuts, then registry keys. The Scan constructor
 * settles beforehand which normalised names and which publisher count as the program's, and the
 * later steps compare against those. An accepted folder enters a shared list of taken paths that
 * keeps later folders and shortcuts from overlapping it, and the shortcut step reads the folders
 * already proposed, so it has to follow them. Walker measures each folder candidate and looks for
 * files the user saved later, which decides between proposing and merely reporting it. The
 * functions at the end gather the installed programs and profiles the deny-list needs and start
 * the scan; nothing is removed here.
 */
#include "leftovers/finder.h"

#include <set>

#include "inventory/registry_value.h"
#include "inventory/scan.h"
#include "text/text.h"

namespace tw::leftovers {

namespace {

// Opened below HKEY_LOCAL_MACHINE by listed_profiles; each subkey describes one profile and names
// its folder in the value ProfileImagePath.
constexpr const char* kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// Deeper than any program's own folders go; a deeper tree is not walked further.
constexpr int kMaxWalkDepth = 64;
// How many of the user's newer files a report names.
constexpr std::size_t kNamedNewerFiles = 3;

// One entry of a folder, by full path.
struct Listed {
    std::string path;
    platform::EntryInfo info;
};

// Gathers one level of a folder. Answering Enter for an entry, file or folder, is what gets its
// full path delivered to on_subdirectory; since that method only records the path and lists
// nothing itself, the collection never descends.
class ListCollector final : public platform::DirectoryVisitor {
  public:
    explicit ListCollector(std::vector<Listed>& out) : out_(out) {}
    platform::Visit on_entry(const platform::EntryInfo&) override { return platform::Visit::Enter; }
    void on_subdirectory(std::string path, const platform::EntryInfo& info) override {
        out_.push_back({std::move(path), info});
    }

  private:
    std::vector<Listed>& out_;
};

// The entries of `folder`; nothing when it cannot be listed.
std::optional<std::vector<Listed>> list(platform::FileSystem& files, const std::string& folder) {
    std::vector<Listed> out;
    ListCollector collect(out);
    // An empty folder gives an empty list, while a failed listing gives nothing, even if some
    // entries had already been collected. Callers rely on the difference to tell "nothing in it"
    // from "unknown".
    if (!files.list_directory(folder, collect)) return std::nullopt;
    return out;
}

// Accepts both separators. A path without one is returned whole, and a path ending in one gives an
// empty name.
std::string name_of(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A junction or directory link carries the directory attribute as well as the reparse-point one,
// so both are tested: its contents live elsewhere and must not be taken for this folder's own.
bool is_folder(const platform::EntryInfo& info) {
    return (info.attributes & platform::kAttrDirectory) != 0 &&
           (info.attributes & platform::kAttrReparsePoint) == 0;
}
bool is_link(const platform::EntryInfo& info) {
    return (info.attributes & platform::kAttrReparsePoint) != 0;
}

// The entry `path` as its parent folder lists it, links not followed.
std::optional<platform::EntryInfo> entry_info(platform::FileSystem& files,
                                              const std::string& path) {
    const std::string parent = parent_path(path);
    // A bare name or a bare drive such as "C:" has no parent to list, so it counts as not found.
    if (parent.empty()) return std::nullopt;
    // The parent of "C:\Kodiak" is "C:", which Windows reads as the current directory on that
    // drive rather than its root. The added backslash makes it "C:\".
    const auto entries = list(files, parent.size() == 2 ? parent + "\\" : parent);
    if (!entries) return std::nullopt;
    // Compared as path keys, so a recorded path matches the listed one despite differences in
    // ASCII case or slash direction.
    const std::string key = path_key(path);
    for (const Listed& entry : *entries) {
        if (path_key(entry.path) == key) return entry.info;
    }
    return std::nullopt;
}

// Sizes a folder without entering links, and finds the files written after a time.
class Walker final : public platform::DirectoryVisitor {
  public:
    // One instance is shared by reference between the walkers of a whole tree, so the sums build
    // up across levels. The count covers the newer files found, while the list holds names for the
    // report only; decisions must use the count.
    struct Totals {
        std::uint64_t bytes = 0;
        std::uint64_t newer_count = 0;
        std::vector<std::string> newer;  // the first few, by path
    };
    // `depth` is how many more levels may be entered below this one. The walker keeps references
    // to everything but the depth, so the snapshot and totals must outlive it.
    Walker(platform::FileSystem& files, const Snapshot& snapshot, Totals& totals, int depth)
        : files_(files), snapshot_(snapshot), totals_(totals), depth_(depth) {}

    platform::Visit on_entry(const platform::EntryInfo& info) override {
        if (is_link(info)) return platform::Visit::Next;  // never entered, never counted
        if ((info.attributes & platform::kAttrDirectory) != 0) {
            // At depth 0 subfolders are passed over, which bounds the recursion in
            // on_subdirectory.
            return depth_ > 0 ? platform::Visit::Enter : platform::Visit::Next;
        }
        totals_.bytes += info.size;
        if (users_own(info.last_write)) {
            ++totals_.newer_count;
            // Enter on a file does not open it; it asks for the full path, which on_entry is not
            // given. Once enough names are held, further newer files are counted without asking
            // for their paths.
            if (totals_.newer.size() < kNamedNewerFiles) return platform::Visit::Enter;
        }
        return platform::Visit::Next;
    }
    // Receives both kinds of entry that on_entry answered with Enter. A folder is walked by a new
    // walker with one level less to go, adding to the same totals; anything else is a newer file
    // whose path is kept.
    void on_subdirectory(std::string path, const platform::EntryInfo& info) override {
        if ((info.attributes & platform::kAttrDirectory) != 0) {
            Walker inner(files_, snapshot_, totals_, depth_ - 1);
            files_.list_directory(path, inner);
        } else {
            totals_.newer.push_back(std::move(path));
        }
    }

  private:
    // Written after the uninstall started, and not while its uninstaller ran: the user's own.
    bool users_own(std::uint64_t written) const {
        // Worked in seconds, with a start at 100, an end at 200 and a margin of 10: a file written
        // at 90 is old, one at 150 or 210 is put down to the uninstaller, and one at 211 is the
        // user's. Without a recorded end there is no such window, so anything written after the
        // start counts as the user's.
        if (written <= snapshot_.started) return false;
        return !snapshot_.ended || written > *snapshot_.ended + kUninstallerLateWrites;
    }

    platform::FileSystem& files_;
    const Snapshot& snapshot_;
    Totals& totals_;
    int depth_;
};

// Rounds up, so a file of 1 byte shows as 1 KiB and 1025 bytes as 2, while an empty folder stays
// at 0.
std::uint64_t kib(std::uint64_t bytes) {
    return (bytes + 1023) / 1024;
}

std::string files_word(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

struct Candidate {
    std::string path;
    std::string reason;
    Confidence confidence;
};

// Holds the state of a single scan. The snapshot, deny-list and seams are kept by reference and
// must outlive it, and run() moves the result out, so an instance serves for one run.
class Scan {
  public:
    Scan(const Snapshot& snapshot, const DenyList& deny, ScanSeams& os,
         const std::vector<inventory::Program>& others)
        : snapshot_(snapshot), deny_(deny), os_(os) {
        // Names are stored and compared in normalised form, so case, spaces and punctuation do not
        // matter when a folder or key is matched.
        names_.insert(normalise_name(snapshot.display_name));
        if (snapshot.display_version) {
            // "Kodiak Tunes 3.1.4" is also known as "Kodiak Tunes".
            const std::string name = normalise_name(snapshot.display_name);
            const std::string version = normalise_name(*snapshot.display_version);
            // Here "kodiaktunes314" ends with "314", so "kodiaktunes" is added beside the full
            // name. The size test keeps a name that is nothing but its version from leaving an
            // empty remainder.
            if (!version.empty() && name.size() > version.size() && name.ends_with(version)) {
                names_.insert(name.substr(0, name.size() - version.size()));
            }
        }
        // A name made only of punctuation normalises to nothing, and would then match any folder
        // or key whose name does the same.
        names_.erase("");
        if (snapshot.publisher) publisher_ = normalise_name(*snapshot.publisher);
        for (const inventory::Program& other : others) {
            // The list may still contain the scanned program. Without this skip its own name would
            // be struck from `names_` below and its own publisher would look shared.
            if (other.id == snapshot.id) continue;
            if (other.publisher) other_publishers_.insert(normalise_name(*other.publisher));
            other_names_.insert(normalise_name(other.display_name));
        }
        // A name another installed program shares is no longer this program's alone.
        for (const std::string& name : other_names_) names_.erase(name);
        other_publishers_.erase("");
    }

    ScanResult run() {
        // The recorded folders go first because a path that overlaps one already taken is turned
        // down: the best-founded reason and confidence therefore win over a later name match for
        // the same folder.
        if (snapshot_.install_folder) {
            add_folder({*snapshot_.install_folder, "the install folder recorded for this program",
                        Confidence::Certain});
        }
        if (snapshot_.uninstaller_folder) {
            add_folder({*snapshot_.uninstaller_folder,
                        "the folder of the uninstaller recorded for this program",
                        Confidence::Likely});
        }
        const std::pair<const std::optional<std::string>*, const char*> bases[] = {
            {&os_.places.program_data, "ProgramData"},
            {&os_.places.roaming_app_data, "AppData\\Roaming"},
            {&os_.places.local_app_data, "AppData\\Local"}};
        // A known place that could not be determined is simply not searched.
        for (const auto& [base, label] : bases) {
            if (*base) look_in(**base, label);
        }
        shortcuts();
        keys();
        return std::move(result_);
    }

  private:
    bool named_like_program(std::string_view name) const {
        return names_.contains(normalise_name(name));
    }
    bool publisher_named(std::string_view name) const {
        return !publisher_.empty() && normalise_name(name) == publisher_;
    }
    // True when no other installed program names the same publisher. Only then may a publisher's
    // whole folder or key be proposed, since a sibling product could otherwise still need it.
    bool publishers_last() const { return !other_publishers_.contains(publisher_); }

    // Overlap counts in both directions. With "C:\Apps\Kodiak" taken, "C:\Apps\Kodiak\bin" is
    // covered because it goes along with it, and "C:\Apps" is covered because proposing it would
    // include the first folder and count its size twice.
    bool covered(const std::string& path) const {
        for (const std::string& taken : taken_) {
            if (path_within(path, taken) || path_within(taken, path)) return true;
        }
        return false;
    }

    // Checks a folder candidate and adds it as an item, or as a report when it holds the user's
    // newer files. False when it is refused or not there.
    bool add_folder(const Candidate& candidate) {
        if (covered(candidate.path)) return false;
        if (deny_.folder_refusal(candidate.path)) return false;
        // Looked up through the parent's listing so that a link shows its own attributes; probing
        // the path could describe the link's target instead.
        const auto info = entry_info(os_.files, candidate.path);
        if (!info || !is_folder(*info)) return false;  // missing, a file, or a link
        Walker::Totals totals;
        Walker walk(os_.files, snapshot_, totals, kMaxWalkDepth);
        if (!os_.files.list_directory(candidate.path, walk)) return false;
        // Recorded before the choice between item and report, so a reported folder also blocks
        // later proposals for anything inside or above it.
        taken_.push_back(candidate.path);
        if (totals.newer_count > 0) {
            std::string reason = candidate.reason + "; it holds " + files_word(totals.newer_count) +
                                 " saved after the uninstall started (";
            // Goes by the names held, which may be fewer than the count stated just before: five
            // newer files can be announced with three of them named.
            for (std::size_t i = 0; i < totals.newer.size(); ++i) {
                reason += (i > 0 ? ", " : "") + name_of(totals.newer[i]);
            }
            reason += "), which look like your own, so it is not proposed";
            result_.reported.push_back({candidate.path, std::move(reason)});
            // A report also counts as handled. look_in_publisher depends on this: it must not go
            // on to propose the program's folder inside a publisher folder that was held back for
            // the user's files.
            return true;
        }
        result_.items.push_back({candidate.path, ItemKind::Folder, candidate.reason,
                                 candidate.confidence, kib(totals.bytes)});
        return true;
    }

    void look_in(const std::string& base, const std::string& label) {
        const auto entries = list(os_.files, base);
        if (!entries) return;
        for (const Listed& entry : *entries) {
            if (!is_folder(entry.info)) continue;
            const std::string name = name_of(entry.path);
            // The program's name is tried before the publisher's, so when both normalise alike the
            // folder is treated as the program's own. A publisher folder is searched just one
            // level further down.
            if (named_like_program(name)) {
                add_folder({entry.path, "a folder under " + label + " named exactly '" + name + "'",
                            Confidence::Likely});
            } else if (publisher_named(name)) {
                look_in_publisher(entry.path, label, name);
            }
        }
    }

    // Prefers the publisher's folder as a whole when the program's folders are all it holds, and
    // otherwise proposes those folders one by one.
    void look_in_publisher(const std::string& folder, const std::string& label,
                           const std::string& publisher) {
        const auto entries = list(os_.files, folder);
        if (!entries) return;
        std::vector<std::string> ours;
        bool only_ours = true;
        for (const Listed& entry : *entries) {
            if (is_folder(entry.info) && named_like_program(name_of(entry.path))) {
                ours.push_back(entry.path);
            } else {
                // A loose file, a link or another product's folder is enough to keep the
                // publisher's folder itself from being proposed.
                only_ours = false;
            }
        }
        if (ours.empty()) return;
        // The order of the conditions matters, as add_folder changes the result and may run only
        // once the others hold. If it returns false, because the folder is refused, covered or
        // unlistable, the program's own folders below still get their turn.
        if (only_ours && publishers_last() &&
            add_folder({folder,
                        "the folder of the publisher '" + publisher + "' under " + label +
                            ", which holds only this program's folder; no other installed "
                            "program is the publisher's",
                        Confidence::Likely})) {
            return;
        }
        for (const std::string& path : ours) {
            add_folder({path,
                        "a folder under " + label + "\\" + publisher + " named exactly '" +
                            name_of(path) + "'",
                        Confidence::Likely});
        }
    }

    // Shortcuts recorded before the uninstall that still exist and point nowhere now (or into a
    // folder proposed above); a Start-menu folder that holds nothing else goes as a whole.
    void shortcuts() {
        std::vector<RecordedShortcut> dead;
        for (const RecordedShortcut& shortcut : snapshot_.shortcuts) {
            // A recorded shortcut the uninstaller already removed needs no proposal.
            if (os_.files.probe_path(shortcut.path) != platform::PathKind::RegularFile) continue;
            // Only a definite "not found" makes the target gone; another answer leaves the
            // shortcut alone unless its target lies in a folder already proposed.
            bool gone = os_.files.probe_path(shortcut.target) == platform::PathKind::NotFound;
            // Looks at proposed items and not at reported folders: a program file in a folder that
            // stays behind keeps its shortcut alive.
            for (const LeftoverItem& item : result_.items) {
                if (item.kind == ItemKind::Folder && path_within(shortcut.target, item.path)) {
                    gone = true;
                }
            }
            if (gone) dead.push_back(shortcut);
        }
        std::set<std::string> dead_keys;
        for (const auto& shortcut : dead) dead_keys.insert(path_key(shortcut.path));
        std::set<std::string> folders_done;
        // These places are shared by many programs. Even if the desktop held nothing but dead
        // shortcuts, it must not be proposed as a folder.
        const auto is_root = [&](const std::string& folder) {
            for (const auto* root :
                 {&os_.places.common_programs, &os_.places.programs, &os_.places.common_desktop,
                  &os_.places.desktop, &os_.places.common_start_menu, &os_.places.start_menu}) {
                if (*root && path_key(**root) == path_key(folder)) return true;
            }
            return false;
        };
        // Whole folders are settled before single shortcuts, so that the second loop can leave out
        // the shortcuts that already go with their folder.
        for (const auto& shortcut : dead) {
            const std::string folder = parent_path(shortcut.path);
            // Several dead shortcuts often share a folder; once it has been proposed, the others
            // must not add it again.
            if (folders_done.contains(path_key(folder))) continue;
            const auto entries = list(os_.files, folder);
            if (!entries) continue;
            std::uint64_t bytes = 0;
            bool only_dead = !is_root(folder);
            for (const Listed& entry : *entries) {
                // Dead entries are files, so a subfolder is never among them and, like a live
                // shortcut or a readme, keeps the folder from going as a whole.
                if (!dead_keys.contains(path_key(entry.path))) only_dead = false;
                bytes += entry.info.size;
            }
            if (only_dead && !covered(folder) && !deny_.folder_refusal(folder)) {
                folders_done.insert(path_key(folder));
                taken_.push_back(folder);
                result_.items.push_back({folder, ItemKind::Folder,
                                         "the program's own Start-menu folder '" + name_of(folder) +
                                             "', which holds only its shortcuts to removed files",
                                         Confidence::Certain, kib(bytes)});
            }
        }
        for (const auto& shortcut : dead) {
            // Covers shortcuts inside a folder taken just above as well as those inside a program
            // folder proposed or reported earlier.
            if (covered(shortcut.path)) continue;
            std::uint64_t bytes = 0;
            // The size is informative only: if the entry cannot be found, the shortcut is still
            // listed, with size 0.
            if (const auto info = entry_info(os_.files, shortcut.path)) bytes = info->size;
            result_.items.push_back(
                {shortcut.path, ItemKind::Shortcut,
                 "a shortcut to " + shortcut.target + ", which no longer exists",
                 Confidence::Certain, kib(bytes)});
        }
    }

    std::vector<std::string> subkeys(platform::RegKey key) {
        std::vector<std::string> names;
        std::u16string name;
        for (std::uint32_t index = 0;; ++index) {
            const auto status = os_.registry.enum_subkey(key, index, name);
            if (status == platform::kErrorNoMoreItems) break;
            if (status != platform::kRegOk) continue;
            if (auto utf8 = text::utf16_to_utf8_strict(name)) names.push_back(std::move(*utf8));
            if (index > 100000) break;
        }
        return names;
    }

    // Registry items carry no size. A refused key is dropped without telling the caller, so a
    // caller that has a fallback must ask the deny-list first.
    void add_key(const std::string& path, std::string reason, Confidence confidence) {
        if (deny_.key_refusal(path)) return;
        result_.items.push_back(
            {path, ItemKind::RegistryKey, std::move(reason), confidence, std::nullopt});
    }

    // Stricter than the normalised match: only ASCII case and blanks around the recorded value are
    // ignored. For the entry "Kodiak Tunes", a key "KODIAK TUNES" is exact, while "Kodiak-Tunes"
    // matches by name but is not. The difference decides between Certain and Likely.
    bool exact(std::string_view name, const std::optional<std::string>& value) const {
        return value && text::equals_ignore_ascii_case(text::trim_unicode(*value), name);
    }

    void keys() {
        // `path` is what gets opened below `root`; `label` is the same place written out with its
        // root, the form the deny-list and the items use. The two must be kept in step.
        struct Base {
            platform::RootKey root;
            const char* path;
            const char* label;
        };
        const Base bases[] = {{platform::RootKey::LocalMachine, "Software", "HKLM\\Software"},
                              {platform::RootKey::LocalMachine, "Software\\WOW6432Node",
                               "HKLM\\Software\\WOW6432Node"},
                              {platform::RootKey::CurrentUser, "Software", "HKCU\\Software"}};
        for (const Base& base : bases) {
            platform::UniqueRegKey software(os_.registry);
            if (software.open(base.root, base.path) != platform::kRegOk) continue;
            for (const std::string& name : subkeys(software.get())) {
                const std::string label = std::string(base.label) + "\\" + name;
                if (named_like_program(name)) {
                    const bool own = exact(name, snapshot_.display_name);
                    add_key(label,
                            own ? "a registry key named by the program's own entry ('" + name + "')"
                                : "a registry key named exactly '" + name + "'",
                            own ? Confidence::Certain : Confidence::Likely);
                } else if (publisher_named(name)) {
                    publisher_key(base.root, std::string(base.path) + "\\" + name, label, name);
                }
            }
        }
    }

    // The registry counterpart of look_in_publisher, with one more condition: the publisher's key
    // must hold no values of its own, since those may belong to something other than this program.
    void publisher_key(platform::RootKey root, const std::string& path, const std::string& label,
                       const std::string& publisher) {
        platform::UniqueRegKey key(os_.registry);
        if (key.open(root, path) != platform::kRegOk) return;
        std::vector<std::pair<std::string, bool>> ours;  // name, named by the entry exactly
        bool only_ours = true;
        for (const std::string& name : subkeys(key.get())) {
            if (named_like_program(name)) {
                ours.emplace_back(name, exact(name, snapshot_.display_name));
            } else {
                only_ours = false;
            }
        }
        if (ours.empty()) return;
        std::uint32_t values = 1;
        // A failed count is treated like a key with values, so the whole key is proposed only when
        // it is known to have none.
        const bool no_values =
            os_.registry.value_count(key.get(), values) == platform::kRegOk && values == 0;
        const bool exact_publisher = exact(publisher, snapshot_.publisher);
        // The refusal is checked here although add_key checks it too: add_key would drop the key
        // silently, and the return below would then lose the program's subkeys as well.
        if (only_ours && no_values && publishers_last() && !deny_.key_refusal(label)) {
            // The whole key is only as certain as its weakest part: one subkey matched by
            // normalised name alone, or a publisher spelled differently from the entry, lowers it
            // to Likely.
            bool all_own = exact_publisher;
            for (const auto& [name, own] : ours) all_own = all_own && own;
            add_key(label,
                    "the key of the publisher '" + publisher +
                        "', which holds only this program's key and no values; no other "
                        "installed program is the publisher's",
                    all_own ? Confidence::Certain : Confidence::Likely);
            return;
        }
        for (const auto& [name, own] : ours) {
            // Both parts of the path must be spelled as the entry has them. An exact program name
            // under a loosely matched publisher stays Likely.
            const bool certain = own && exact_publisher;
            add_key(label + "\\" + name,
                    certain ? "a registry key named by the program's own entry ('" + publisher +
                                  "\\" + name + "')"
                            : "a registry key named exactly '" + publisher + "\\" + name + "'",
                    certain ? Confidence::Certain : Confidence::Likely);
        }
    }

    const Snapshot& snapshot_;
    const DenyList& deny_;
    ScanSeams& os_;
    std::set<std::string> names_;
    std::string publisher_;
    std::set<std::string> other_publishers_;
    std::set<std::string> other_names_;
    std::vector<std::string> taken_;
    ScanResult result_;
};

}  // namespace

// Unreadable entries are skipped one at a time, so a damaged profile does not hide the others. If
// the list itself cannot be opened the result is empty, not an error.
std::vector<std::string> listed_profiles(platform::Registry& registry,
                                         const platform::KnownPlaces& places) {
    std::vector<std::string> profiles;
    platform::UniqueRegKey list(registry);
    if (list.open(platform::RootKey::LocalMachine, kProfileList) != platform::kRegOk) {
        return profiles;
    }
    std::u16string name;
    // The fixed limit ends the loop even if the registry keeps returning errors and never reports
    // the end of the list.
    for (std::uint32_t index = 0; index < 10000; ++index) {
        const auto status = registry.enum_subkey(list.get(), index, name);
        if (status == platform::kErrorNoMoreItems) break;
        if (status != platform::kRegOk) continue;
        platform::UniqueRegKey profile(registry);
        if (profile.open_subkey(list.get(), name) != platform::kRegOk) continue;
        const auto raw = inventory::read_raw_value(registry, profile.get(), "ProfileImagePath");
        if (!raw) continue;
        if (auto path = inventory::decode_text(*raw); path && !path->empty()) {
            // With Windows in "C:\Windows", the first two characters give the drive, so
            // "%SystemDrive%\Users\Public" becomes "C:\Users\Public". Other variables are left as
            // written, and so is this one when the Windows folder is unknown.
            constexpr std::string_view kDrive = "%SystemDrive%";
            if (places.windows && places.windows->size() >= 2 &&
                text::starts_with_ignore_ascii_case(*path, kDrive)) {
                *path = places.windows->substr(0, 2) + path->substr(kDrive.size());
            }
            profiles.push_back(std::move(*path));
        }
    }
    return profiles;
}

std::vector<inventory::Program> other_programs(platform::Registry& registry, std::string_view id) {
    auto programs = inventory::scan_programs(registry, inventory::ShowSystem::Yes);
    // The scanned program may still be registered if its uninstaller left the entry behind. Kept
    // in the list, its own folders would be protected as another program's.
    std::erase_if(programs, [&](const inventory::Program& p) { return p.id == id; });
    return programs;
}

ScanResult find_leftovers(const Snapshot& snapshot, const DenyList& deny,
                          const std::vector<inventory::Program>& others, ScanSeams& os) {
    return Scan(snapshot, deny, os, others).run();
}

ScanResult find_leftovers(const Snapshot& snapshot, ScanSeams& os) {
    // One reading of the installed programs serves both the deny-list and the name comparison, so
    // the two cannot disagree about what is installed.
    const auto others = other_programs(os.registry, snapshot.id);
    const DenyList deny =
        build_deny_list(os.places, listed_profiles(os.registry, os.places), others);
    return Scan(snapshot, deny, os, others).run();
}

}  // namespace tw::leftovers
