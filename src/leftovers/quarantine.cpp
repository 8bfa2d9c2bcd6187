/*
 * Moves leftover items into a dated folder under a private root, puts them back on request and
 * deletes old folders. quarantine_items first checks the items without changing anything, then
 * writes a manifest in the planned phase, moves one item at a time and saves the manifest after
 * each. restore_items reads that manifest and, if it is still planned, works out from the disk and
 * registry what became of the items still marked planned. recover_interrupted rolls back folders
 * left planned; it cannot tell an interrupted removal from a running one, so the two must not
 * overlap.
 */
#include "leftovers/quarantine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/utc_time.h"
#include "platform/folder_trust.h"
#include "text/text.h"

namespace tw::leftovers {

namespace {

using platform::NodeKind;

// Bounds the recursion of the file-tree functions and of the registry export, so that an extreme
// nesting ends in an error instead of exhausting the stack. The top is depth 0.
constexpr int kMaxTreeDepth = 256;
// Counts the plain name too: the last one tried ends in "-100".
constexpr int kMaxFolderAttempts = 100;
constexpr const char* kLog = "[quarantine] ";

using Outcome = std::optional<Error>;  // nothing on success

// ---- paths

std::string join(const std::string& folder, std::string_view name) {
    return folder + "\\" + std::string(name);
}

// Gives "C:", without its backslash, for "C:\Kodiak", and an empty string when there is no
// separator. make_parents depends on that short form to know where to stop.
std::string parent_of(const std::string& path) {
    const std::size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// A full path on a drive, each name a real one: nothing empty, no "." or "..", no trailing dot
// or space, no stream or device syntax, no second spelling through forward slashes.
bool is_plain_full_path(std::string_view path) {
    // The shortest path accepted is a one-letter name on a drive, such as "C:\x", so a bare drive
    // root is refused. The cast matters because isalpha is undefined for negative char values.
    if (path.size() < 4 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
        path[2] != '\\') {
        return false;
    }
    std::size_t start = 3;
    // The comparison includes the end itself, so "C:\Kodiak\" gets one more round with an empty
    // name and is refused. After a normal last name, start is one past the size and the loop ends.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('\\', start), path.size());
        const std::string_view name = path.substr(start, end - start);
        // Windows drops a name's trailing dots and spaces: "Windows." opens Windows.
        if (name.empty() || name.back() == '.' || name.back() == ' ' ||
            name.find_first_of(":/*?\"<>|") != std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool inside_or_same(std::string_view path, std::string_view folder) {
    if (path.size() < folder.size()) return false;
    if (!text::equals_ignore_ascii_case(path.substr(0, folder.size()), folder)) return false;
    // The match must end at a separator: "C:\Kodiak2" begins with "C:\Kodiak" but does not lie
    // inside it. The folder must come without a trailing backslash. Registry paths are compared
    // the same way.
    return path.size() == folder.size() || path[folder.size()] == '\\';
}

// One path segment and nothing more. open_place uses it on the id it is given, because an id such
// as "..\x" would otherwise lead out of the root once joined.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

// ---- time

std::string iso_date(std::int64_t seconds) {
    return iso_utc_time(seconds).substr(0, 10);
}

// The program's id as part of a folder name: letters, digits, dot, dash and underscore only.
std::string folder_part(std::string_view program) {
    std::string out;
    for (char c : program) {
        // Caps the program's share of the name at 60 characters; the date and a possible attempt
        // number are added around it.
        if (out.size() >= 60) break;
        const bool plain =
            std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        out += plain ? c : '_';
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    // Trailing dots are cut because Windows drops them, and the folder made would then differ from
    // the id. "Kodiak Player." becomes "Kodiak_Player", while "..." leaves nothing and becomes
    // "program".
    return out.empty() ? std::string("program") : out;
}

// ---- file trees

struct TreeFacts {
    std::uint64_t bytes = 0;
    std::string link;  // the first link or junction found at or below the path
};

// Adds up file sizes below a path and stops at the first link. Once a link is found the byte count
// is partial, so callers must look at the link before they use the size. A path that is missing is
// an error here, not an empty tree.
Result<TreeFacts> walk(platform::FileMoves& files, const std::string& path, int depth = 0) {
    if (depth > kMaxTreeDepth) return Error{path + " lies too deep to be moved"};
    auto node = files.node(path);
    if (!node) return Error{node.error()};
    TreeFacts facts;
    switch (node.value().kind) {
        case NodeKind::Missing:
            return Error{path + " is no longer there"};
        case NodeKind::Link:
            // A link is reported as a finding, not an error, which lets each caller refuse it in
            // its own words.
            facts.link = path;
            return facts;
        case NodeKind::File:
            facts.bytes = node.value().size;
            return facts;
        case NodeKind::Folder:
            break;
    }
    auto entries = files.list(path);
    if (!entries) return Error{entries.error()};
    // Files and links are settled from the listing alone; folders are looked up again by the
    // recursive call.
    for (const platform::Node& entry : entries.value()) {
        const std::string child = join(path, entry.name);
        if (entry.kind == NodeKind::Link) {
            facts.link = child;
            return facts;
        }
        if (entry.kind == NodeKind::File) {
            facts.bytes += entry.size;
            continue;
        }
        auto below = walk(files, child, depth + 1);
        if (!below) return below;
        facts.bytes += below.value().bytes;
        if (!below.value().link.empty()) {
            facts.link = below.value().link;
            return facts;
        }
    }
    return facts;
}

// Copies the file or folder `from` to the new `to`, each file checked by size and hash.
Outcome copy_tree(platform::FileMoves& files, const std::string& from, const std::string& to,
                  int depth = 0) {
    if (depth > kMaxTreeDepth) return Error{from + " lies too deep to be copied"};
    auto node = files.node(from);
    if (!node) return Error{node.error()};
    if (node.value().kind == NodeKind::File) {
        if (auto failed = files.copy_file(from, to)) return failed;
        auto copied = files.node(to);
        auto source_hash = files.file_hash(from);
        auto copy_hash = files.file_hash(to);
        // The size is compared with the one read before the copying, and both files are hashed
        // after it, so a source that changed in the meantime fails as well. The original is
        // deleted on the strength of this check.
        if (!copied || copied.value().size != node.value().size || !source_hash || !copy_hash ||
            source_hash.value() != copy_hash.value()) {
            return Error{"the copy of " + from + " does not match it"};
        }
        return std::nullopt;
    }
    // Links end up here, as does a source that has vanished. An error part-way leaves what was
    // copied so far at the target, and removing it is the caller's task.
    if (node.value().kind != NodeKind::Folder) return Error{from + " cannot be copied"};
    if (auto failed = files.make_folder(to)) return failed;
    auto entries = files.list(from);
    if (!entries) return Error{entries.error()};
    for (const platform::Node& entry : entries.value()) {
        if (auto failed =
                copy_tree(files, join(from, entry.name), join(to, entry.name), depth + 1)) {
            return failed;
        }
    }
    return std::nullopt;
}

// Deletes `path` and all below it, deepest first. A link is removed as itself, never entered.
Outcome delete_tree(platform::FileMoves& files, const std::string& path, int depth = 0) {
    if (depth > kMaxTreeDepth) return Error{path + " lies too deep to be deleted"};
    auto node = files.node(path);
    if (!node) return Error{node.error()};
    switch (node.value().kind) {
        // Something already gone counts as deleted, so a deletion that was cut short can simply be
        // run again.
        case NodeKind::Missing:
            return std::nullopt;
        case NodeKind::File:
            return files.delete_file(path);
        case NodeKind::Link:
            // The node's kind does not say whether a link stands for a folder or a file. Removal
            // as a folder is tried first, and if that reports an error the link is deleted as a
            // file.
            if (!files.remove_folder(path)) return std::nullopt;
            return files.delete_file(path);
        case NodeKind::Folder:
            break;
    }
    auto entries = files.list(path);
    if (!entries) return Error{entries.error()};
    // A failure does not stop the loop: the other entries are still deleted and the first error is
    // the one reported. After a failure the tree may therefore be largely gone, which is why
    // move_path calls fill_missing.
    std::optional<Error> first_failure;
    for (const platform::Node& entry : entries.value()) {
        if (auto failed = delete_tree(files, join(path, entry.name), depth + 1)) {
            if (!first_failure) first_failure = failed;
        }
    }
    // The folder still holds what could not be deleted, so removing it is not tried.
    if (first_failure) return first_failure;
    return files.remove_folder(path);
}

// Puts back into `to` whatever of the checked copy `from` is missing there: what a half-finished
// move from another volume had already deleted.
Outcome fill_missing(platform::FileMoves& files, const std::string& from, const std::string& to,
                     int depth = 0) {
    if (depth > kMaxTreeDepth) return Error{from + " lies too deep"};
    auto source = files.node(from);
    auto target = files.node(to);
    if (!source || !target) return Error{!source ? source.error() : target.error()};
    // A missing file is copied at once. A missing folder is made first and then filled by the loop
    // below, which finds all of its entries missing in turn.
    if (target.value().kind == NodeKind::Missing) {
        if (source.value().kind == NodeKind::File) return files.copy_file(from, to);
        if (source.value().kind != NodeKind::Folder) return std::nullopt;
        if (auto failed = files.make_folder(to)) return failed;
    } else if (source.value().kind != NodeKind::Folder || target.value().kind != NodeKind::Folder) {
        // Whatever already stands at the target stays as it is, even if it differs from the copy;
        // two folders are the one pair that is compared further. If the copy holds a.txt and b.txt
        // and the target just a.txt, b.txt alone is copied.
        return std::nullopt;
    }
    auto entries = files.list(from);
    if (!entries) return Error{entries.error()};
    for (const platform::Node& entry : entries.value()) {
        if (auto failed =
                fill_missing(files, join(from, entry.name), join(to, entry.name), depth + 1)) {
            return failed;
        }
    }
    return std::nullopt;
}

// Moves `from` to the new `to`: one rename on the same volume; from another volume a checked
// copy, and the original deleted only once the whole copy matches. When the original cannot be
// deleted entirely (a file in use), what was deleted is put back and the copy goes.
Outcome move_path(platform::FileMoves& files, const std::string& from, const std::string& to) {
    const platform::RenameResult renamed = files.rename(from, to);
    if (renamed.moved) return std::nullopt;
    // Copying is the fallback for another volume and for nothing else. Any other rename failure,
    // such as a file in use, ends the move with the original untouched.
    if (!renamed.other_volume) return Error{"cannot move " + from + ": " + renamed.error};
    // The whole tree is searched for links before the first byte is copied, so a refusal leaves
    // nothing behind at the target.
    auto facts = walk(files, from);
    if (!facts) return Error{facts.error()};
    if (!facts.value().link.empty()) {
        return Error{facts.value().link + " is a link or junction, which is never copied"};
    }
    if (auto failed = copy_tree(files, from, to)) {
        // The original has not been touched yet, so the unfinished copy can go. The copy's own
        // error is the one returned, whatever this clean-up gives.
        delete_tree(files, to);
        return failed;
    }
    if (auto failed = delete_tree(files, from)) {
        // Arguments are swapped here: the copy is now the source and the original place the
        // target. Until this succeeds the copy may be the one complete set of the files, so it
        // must not be deleted earlier.
        if (auto refilled = fill_missing(files, to, from)) {
            return Error{"cannot delete " + from + " (" + failed->message +
                         "), and what was deleted could not all be put back (" + refilled->message +
                         "); the checked copy stays at " + to};
        }
        delete_tree(files, to);
        return Error{"cannot remove " + from + ": " + failed->message};
    }
    return std::nullopt;
}

Outcome make_parents(platform::FileMoves& files, const std::string& path) {
    const std::string parent = parent_of(path);
    // Stops at the drive. For "C:\a\b.txt" the parent "C:\a" is four characters and is looked up;
    // its own parent "C:" is two and ends the recursion.
    if (parent.size() <= 3) return std::nullopt;
    auto node = files.node(parent);
    if (!node) return Error{node.error()};
    if (node.value().kind == NodeKind::Folder) return std::nullopt;
    // A file or a link standing where a folder is needed is refused, so nothing is restored
    // through a link in the direct parent.
    if (node.value().kind != NodeKind::Missing) return Error{parent + " is not a folder"};
    // Parents are made from the top down: the recursion first sees to the folder above, then this
    // one is made in it.
    if (auto failed = make_parents(files, parent)) return failed;
    return files.make_folder(parent);
}

// ---- registry keys

std::string reg_error(const std::string& what, platform::RegStatus status) {
    return what + " (" + platform::format_os_error(static_cast<std::uint32_t>(status)) + ")";
}

Result<ExportedKey> export_open_key(platform::Registry& registry, platform::RegKey key,
                                    std::u16string name, int depth) {
    if (depth > kMaxTreeDepth) return Error{"the key nests too deep"};
    ExportedKey out;
    out.name = std::move(name);
    // Asks for index 0, 1, 2 and so on until the registry says there are no more. Any other status
    // fails the whole export, because a key saved with a value missing would lose that value once
    // the original is deleted.
    for (std::uint32_t index = 0;; ++index) {
        ExportedValue value;
        const platform::RegStatus status =
            registry.enum_value(key, index, value.name, value.type, value.data);
        if (status == platform::kErrorNoMoreItems) break;
        if (status != platform::kRegOk) return Error{reg_error("a value cannot be read", status)};
        out.values.push_back(std::move(value));
    }
    for (std::uint32_t index = 0;; ++index) {
        std::u16string sub_name;
        const platform::RegStatus status = registry.enum_subkey(key, index, sub_name);
        if (status == platform::kErrorNoMoreItems) break;
        if (status != platform::kRegOk)
            return Error{reg_error("a subkey cannot be listed", status)};
        platform::UniqueRegKey sub(registry);
        // A subkey that cannot be opened fails the export of the entire key for the same reason.
        if (const auto opened = sub.open_subkey(key, sub_name); opened != platform::kRegOk) {
            return Error{reg_error("a subkey cannot be opened", opened)};
        }
        auto exported = export_open_key(registry, sub.get(), sub_name, depth + 1);
        if (!exported) return exported;
        out.subkeys.push_back(std::move(exported).value());
    }
    return out;
}

Result<ExportedKey> export_key(platform::Registry& registry, const KeyPath& path) {
    platform::UniqueRegKey key(registry);
    if (const auto opened = key.open(path.root, path.path); opened != platform::kRegOk) {
        if (opened == platform::kErrorFileNotFound) return Error{"the key is no longer there"};
        return Error{reg_error("the key cannot be opened", opened)};
    }
    // The top key gets its name from the path as the item spells it, whereas names below it come
    // from the registry itself.
    auto name = text::utf8_to_utf16(path.name);
    if (!name) return Error{"the key's name is not valid text"};
    return export_open_key(registry, key.get(), std::move(*name), 0);
}

// Adds to the open key and overwrites values of the same name, but removes nothing, so values that
// are not in the saved copy stay. It stops at the first error, leaving what was written until
// then.
Outcome write_open_key(platform::Registry& registry, platform::RegKey key,
                       const ExportedKey& saved) {
    for (const ExportedValue& value : saved.values) {
        if (const auto set = registry.set_value(key, value.name, value.type, value.data);
            set != platform::kRegOk) {
            return Error{reg_error("a value cannot be written back", set)};
        }
    }
    for (const ExportedKey& sub : saved.subkeys) {
        platform::RegKey handle = 0;
        bool created = false;
        if (const auto made = registry.create_subkey(key, sub.name, handle, created);
            made != platform::kRegOk) {
            return Error{reg_error("a subkey cannot be made again", made)};
        }
        Outcome written = write_open_key(registry, handle, sub);
        // Closed before the result is looked at, so a failure further down does not leave the
        // handle open.
        registry.close_key(handle);
        if (written) return written;
    }
    return std::nullopt;
}

bool key_exists(platform::Registry& registry, const KeyPath& path) {
    platform::UniqueRegKey key(registry);
    // Anything but "not found" counts as existing, including a key that may not be opened. A
    // restore then refuses instead of writing there, and settle does not take the key for deleted.
    return key.open(path.root, path.path) != platform::kErrorFileNotFound;
}

// Works from the key above, opened for writing, and names the child to delete with all below it. A
// failure can come after part of the tree is gone, so callers that need the key whole must write
// it back.
Outcome delete_key(platform::Registry& registry, const KeyPath& path) {
    platform::UniqueRegKey parent(registry);
    if (const auto opened = parent.open_for_write(path.root, path.parent);
        opened != platform::kRegOk) {
        return Error{reg_error("the key above cannot be opened for writing", opened)};
    }
    if (const auto deleted = registry.delete_tree(parent.get(), path.name);
        deleted != platform::kRegOk) {
        return Error{reg_error("the key cannot be deleted", deleted)};
    }
    return std::nullopt;
}

// Writes the saved key at its path. With `as_new`, refuses when a key stands there already, and
// takes away what it made when it cannot finish.
Outcome import_key(platform::Registry& registry, const KeyPath& path, const ExportedKey& saved,
                   bool as_new) {
    platform::RegKey handle = 0;
    bool created = false;
    if (as_new && key_exists(registry, path)) {
        return Error{"a key now stands at this place; it was left as it is"};
    }
    if (const auto made = registry.create_key(path.root, path.path, handle, created);
        made != platform::kRegOk) {
        return Error{reg_error("the key cannot be made again", made)};
    }
    Outcome written = write_open_key(registry, handle, saved);
    registry.close_key(handle);
    // The created flag matters: if another program made the key between the check above and
    // create_key, the key is not ours and stays. Without as_new the key is being repaired, and
    // what was written remains even after an error.
    if (written && as_new && created) delete_key(registry, path);
    return written;
}

// ---- the manifest

struct Place {
    std::string folder;  // the quarantine folder
    Manifest manifest;
};

// Writes the complete manifest anew each time, so one call records whatever changed in memory
// since the last.
Outcome save(QuarantineSeams& seams, const Place& place) {
    if (auto failed = seams.files.replace_text(join(place.folder, kManifestName),
                                               manifest_text(place.manifest))) {
        return Error{"the manifest cannot be written: " + failed->message};
    }
    return std::nullopt;
}

Result<Place> open_place(QuarantineSeams& seams, const std::string& root, const std::string& id) {
    // The id comes from the caller and becomes part of a path, so it is checked before anything is
    // read.
    if (!is_plain_name(id)) return Error{"there is no quarantine " + id};
    Place place{join(root, id), {}};
    auto text = seams.files.read_text(join(place.folder, kManifestName), kMaxManifestBytes);
    if (!text) return Error{"there is no quarantine " + id + " (" + text.error() + ")"};
    auto manifest = parse_manifest(text.value());
    if (!manifest) return Error{"quarantine " + id + ": " + manifest.error()};
    place.manifest = std::move(manifest).value();
    // The folder's real name replaces the id written in the manifest. purge_quarantines builds the
    // path it deletes from this field, so an edited manifest cannot point it at another folder.
    place.manifest.id = id;
    return place;
}

std::string stored_path(const Place& place, std::size_t index) {
    return join(place.folder, stored_name(place.manifest, index));
}

// Moves one item into the quarantine.
Outcome move_in(QuarantineSeams& seams, const Place& place, std::size_t index) {
    const ManifestItem& item = place.manifest.items[index];
    const std::string stored = stored_path(place, index);
    // Files, folders and shortcuts are simply moved. A registry key cannot be, so it is exported,
    // saved, read back, compared and only then deleted.
    if (item.kind != ItemKind::RegistryKey) return move_path(seams.files, item.path, stored);
    const auto path = parse_key_path(item.path);
    if (!path) return Error{item.path + " is not a registry key path"};
    auto saved = export_key(seams.registry, *path);
    if (!saved) return Error{saved.error()};
    const std::string text = export_text(saved.value());
    if (auto failed = seams.files.replace_text(stored, text)) {
        return Error{"the key cannot be saved: " + failed->message};
    }
    auto back = seams.files.read_text(stored, kMaxExportBytes);
    auto parsed = back ? parse_export(back.value()) : Result<ExportedKey>(Error{back.error()});
    // Compares the parsed text with the export in memory, name by name and byte by byte. A cut
    // file, or a key nested deeper than parse_export accepts, fails here while the registry is
    // still unchanged.
    if (!parsed || !(parsed.value() == saved.value())) {
        seams.files.delete_file(stored);
        return Error{"the saved key does not read back as it was"};
    }
    if (auto failed = delete_key(seams.registry, *path)) {
        // Whatever a partial deletion took is written back from the checked copy.
        import_key(seams.registry, *path, saved.value(), false);
        // The stored copy must not outlive the failure: settle takes a stored entry as the sign
        // that a move had begun.
        seams.files.delete_file(stored);
        return failed;
    }
    return std::nullopt;
}

// Puts one moved item back.
Outcome move_out(QuarantineSeams& seams, const Place& place, std::size_t index) {
    const ManifestItem& item = place.manifest.items[index];
    const std::string stored = stored_path(place, index);
    if (item.kind == ItemKind::RegistryKey) {
        const auto path = parse_key_path(item.path);
        if (!path) return Error{item.path + " is not a registry key path"};
        auto text = seams.files.read_text(stored, kMaxExportBytes);
        if (!text) return Error{"the saved key cannot be read: " + text.error()};
        auto saved = parse_export(text.value());
        if (!saved) return Error{saved.error()};
        // Imported as new, so a key that has since appeared at this place is refused and the
        // stored copy is kept for another try.
        if (auto failed = import_key(seams.registry, *path, saved.value(), true)) return failed;
        seams.files.delete_file(stored);
        return std::nullopt;
    }
    // The path was checked when the item was taken in, but here it comes from a manifest read from
    // disk, so it is checked again before anything is made there.
    if (!is_plain_full_path(item.path)) return Error{item.path + " is not a full path"};
    auto there = seams.files.node(item.path);
    if (!there) return Error{there.error()};
    // Tested before any parent folder is made, so a refusal changes nothing on the disk.
    if (there.value().kind != NodeKind::Missing) {
        return Error{"something now stands at " + item.path + "; it was left as it is"};
    }
    if (auto failed = make_parents(seams.files, item.path)) return failed;
    // The same move as on the way in with its ends swapped, so a restore to another volume is also
    // copied, checked and only then deleted from the quarantine.
    return move_path(seams.files, stored, item.path);
}

// The item's true state after an interruption, with half-done work undone: a half-finished copy
// goes, and what a half-finished deletion took is put back from the checked copy.
void settle(QuarantineSeams& seams, Place& place, std::size_t index) {
    ManifestItem& item = place.manifest.items[index];
    const std::string stored = stored_path(place, index);
    auto stored_node = seams.files.node(stored);
    // With nothing stored, the item keeps its planned state and restore_place leaves it alone.
    if (!stored_node || stored_node.value().kind == NodeKind::Missing) return;  // never moved
    if (item.kind == ItemKind::RegistryKey) {
        const auto path = parse_key_path(item.path);
        if (!path) return;
        // The stored copy is there and the key is not: the deletion was finished and just the
        // manifest's update was lost. The item counts as moved and can be restored like any other.
        if (!key_exists(seams.registry, *path)) {
            item.state = ItemState::Moved;
            return;
        }
        // Saved but perhaps partly deleted: the saved copy is written over what is left.
        auto text = seams.files.read_text(stored, kMaxExportBytes);
        auto saved = text ? parse_export(text.value()) : Result<ExportedKey>(Error{text.error()});
        if (!saved || import_key(seams.registry, *path, saved.value(), false)) {
            item.state = ItemState::Moved;  // the saved copy stays, for a later restore
            item.error = "it was partly deleted and could not be written back whole";
            return;
        }
        // The key is whole again at its own place, so the stored copy goes and the state stays
        // planned.
        seams.files.delete_file(stored);
        return;
    }
    auto source = seams.files.node(item.path);
    if (!source) return;
    // Stored but gone from its old place means the move was completed before the interruption; the
    // restore that follows brings it back.
    if (source.value().kind == NodeKind::Missing) {
        item.state = ItemState::Moved;
        return;
    }
    // Both places hold something, so either the copying or the deleting was cut short, and one
    // step serves both. If copying was cut short, the original is complete and nothing is missing
    // there. If deleting was, the copy is complete and supplies what is gone.
    if (fill_missing(seams.files, stored, item.path)) {
        item.state = ItemState::Moved;  // the checked copy stays, for a later restore
        item.error = "it was partly moved and could not be put back whole";
        return;
    }
    delete_tree(seams.files, stored);
}

// Restores the chosen moved items of a place; removes the place when nothing is left in it.
std::vector<ItemOutcome> restore_place(QuarantineSeams& seams, Place& place,
                                       const std::optional<std::vector<std::string>>& paths) {
    std::vector<ItemOutcome> outcomes;
    for (std::size_t i = 0; i < place.manifest.items.size(); ++i) {
        ManifestItem& item = place.manifest.items[i];
        // Without a list of paths every item is chosen. With one, paths are matched whole and
        // without regard to ASCII case, so naming a folder inside a moved item does not select
        // that item.
        if (paths && std::ranges::none_of(*paths, [&](const std::string& p) {
                return text::equals_ignore_ascii_case(p, item.path);
            })) {
            continue;
        }
        ItemOutcome outcome{item.path, item.kind, false, {}};
        // Covers items that were refused or failed during the removal and items restored earlier.
        if (item.state != ItemState::Moved) {
            outcome.error = "it is not in the quarantine";
        } else if (auto failed = move_out(seams, place, i)) {
            outcome.error = failed->message;
        } else {
            item.state = ItemState::Restored;
            outcome.done = true;
            // Saved after each item, so that an interruption in the middle of a restore leaves a
            // manifest telling which items are already back.
            save(seams, place);
        }
        outcomes.push_back(std::move(outcome));
    }
    if (paths) {
        // A path that matched no item still gets an answer. Its kind is unknown, and Folder merely
        // fills the field.
        for (const std::string& p : *paths) {
            if (std::ranges::none_of(outcomes, [&](const ItemOutcome& o) {
                    return text::equals_ignore_ascii_case(o.path, p);
                })) {
                outcomes.push_back({p, ItemKind::Folder, false, "it is not in this quarantine"});
            }
        }
    }
    // Items still marked moved are what keeps the folder. Planned and restored ones have nothing
    // stored, so once no moved item is left the folder goes, manifest included.
    const bool empty = std::ranges::none_of(place.manifest.items, [](const ManifestItem& item) {
        return item.state == ItemState::Moved;
    });
    if (empty) {
        delete_tree(seams.files, place.folder);
    } else {
        // What could not be restored becomes an ordinary finished quarantine. Otherwise
        // recover_interrupted would take it up again on its next run, and purge_quarantines would
        // pass it over.
        place.manifest.phase = Phase::Moved;
        save(seams, place);
    }
    return outcomes;
}

}  // namespace

Result<std::string> quarantine_root(platform::PrivateFiles& files,
                                    platform::FolderPermissions& permissions,
                                    const std::string& app_folder) {
    const std::optional<std::string> program_data = files.program_data();
    if (!program_data) return Error{"the machine's application-data folder is unknown"};
    // A drive root such as "C:\" fails the full-path test, so its length of three lets it through
    // here.
    if (!is_plain_full_path(*program_data) && program_data->size() != 3) {
        return Error{"the machine's application-data folder " + *program_data +
                     " is not a full path on a drive"};
    }
    const std::optional<std::string> administrator = permissions.administrator_account();
    // Lists every folder from the drive down: "C:\ProgramData" gives "C:\" and "C:\ProgramData".
    // Each one is examined, since whoever controls a folder further up could exchange what lies
    // below it.
    std::vector<std::string> chain{program_data->substr(0, 3)};
    for (std::size_t at = 3; at < program_data->size();) {
        const std::size_t end = std::min(program_data->find('\\', at), program_data->size());
        chain.push_back(program_data->substr(0, end));
        at = end + 1;
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const auto state = permissions.state(chain[i]);
        if (!state) return Error{chain[i] + " cannot be examined: " + state.error()};
        // A link or network folder anywhere in the chain would mean that the quarantine really
        // lies somewhere else.
        if (!state.value().exists || !state.value().directory || state.value().link ||
            state.value().network) {
            return Error{chain[i] + " is not a local folder of its own"};
        }
        const auto security = permissions.read(chain[i]);
        if (!security) return Error{"the permissions of " + chain[i] + " cannot be read"};
        // The first link of the chain is the drive root, and the flag tells the check so.
        if (auto fault = platform::fault_above(security.value(), i == 0, administrator)) {
            return Error{chain[i] + " " + *fault + ", so nothing can be kept there safely"};
        }
    }
    const std::string ours = *program_data + "\\" + app_folder;
    const std::string root = ours + "\\Quarantine";
    // The order matters: the program's folder must exist before the quarantine folder can be made
    // in it.
    for (const std::string& folder : {ours, root}) {
        const auto state = permissions.state(folder);
        if (!state) return Error{folder + " cannot be examined: " + state.error()};
        if (!state.value().exists) {
            if (auto failed = files.create_private_folder(folder)) return Error{failed->message};
        } else if (state.value().link || !state.value().directory) {
            return Error{folder + " is not a folder of its own; nothing is moved there"};
        }
        // Read for a folder made just now as well as for one found there, so a new folder has to
        // pass the same test before it is used.
        const auto security = permissions.read(folder);
        if (!security) return Error{"the permissions of " + folder + " cannot be read"};
        if (auto fault = platform::fault_in_folder(security.value(), administrator)) {
            return Error{folder + " " + *fault + "; nothing is moved there"};
        }
    }
    return root;
}

// Gives one outcome per item in the order received, whether it was moved, refused or failed. An
// Error is returned just for trouble with the quarantine itself, and at those points nothing has
// been moved yet. The quarantine's id is set in the result when at least one item was moved.
Result<RemoveOutcome> quarantine_items(QuarantineSeams& seams, const std::string& program,
                                       const std::vector<LeftoverItem>& items,
                                       const std::function<void()>& after_first_move) {
    auto root = seams.root();
    if (!root) return Error{"no quarantine can be made: " + root.error()};
    const std::string own_folder = parent_of(root.value());

    // The system as it stands when the removal starts decides for all of its items.
    const std::unique_ptr<DenyCheck> settled = seams.deny.for_one_removal();
    DenyCheck& deny = settled ? *settled : seams.deny;

    RemoveOutcome result;
    Manifest manifest;
    // Needed because refused items have an outcome but no manifest entry. If the first of two
    // items is refused, manifest item 0 belongs to outcome 1.
    std::vector<std::size_t> outcome_of;  // manifest item -> outcome
    for (const LeftoverItem& item : items) {
        ItemOutcome outcome{item.path, item.kind, false, {}};
        auto refuse = [&](std::string why) {
            outcome.error = std::move(why);
            result.items.push_back(outcome);
        };
        if (auto denied = deny.is_denied(item)) {
            refuse("it is protected: " + *denied);
            continue;
        }
        // Compared in both directions with the items accepted so far, so the first one listed
        // wins. After "C:\Kodiak" is accepted, "C:\Kodiak\bin" is refused, as it would be gone
        // once its parent had moved. File paths and registry paths are not compared with each
        // other.
        const bool nested = std::ranges::any_of(manifest.items, [&](const ManifestItem& other) {
            return (other.kind == ItemKind::RegistryKey) == (item.kind == ItemKind::RegistryKey) &&
                   (inside_or_same(item.path, other.path) || inside_or_same(other.path, item.path));
        });
        if (nested) {
            refuse("it is, holds or lies inside another item of this removal");
            continue;
        }
        ManifestItem planned{item.path, item.kind, std::nullopt, ItemState::Planned, {}};
        if (item.kind == ItemKind::RegistryKey) {
            const auto path = parse_key_path(item.path);
            if (!path) {
                refuse("it is not a registry key below a root");
                continue;
            }
            // A trial run whose result is dropped: it refuses a key that cannot be read completely
            // before any folder is made. move_in exports again, since the key may change until
            // then.
            auto saved = export_key(seams.registry, *path);
            if (!saved) {
                refuse(saved.error());
                continue;
            }
        } else {
            if (!is_plain_full_path(item.path)) {
                refuse("it is not a full path on a drive");
                continue;
            }
            // Both directions again: the quarantine must not be moved into itself, neither as part
            // of an item nor as an item of its own.
            if (inside_or_same(item.path, own_folder) || inside_or_same(own_folder, item.path)) {
                refuse("it is, or holds, the program's own folder");
                continue;
            }
            auto node = seams.files.node(item.path);
            if (!node) {
                refuse(node.error());
                continue;
            }
            const NodeKind kind = node.value().kind;
            if (kind == NodeKind::Missing) {
                refuse("it is no longer there");
                continue;
            }
            if (kind == NodeKind::Link) {
                refuse("it is a link or junction; links are never entered or moved");
                continue;
            }
            // File and Shortcut must both be files on disk and Folder must be a folder; an item
            // whose kind no longer fits is not what the scan proposed.
            if ((kind == NodeKind::Folder) != (item.kind == ItemKind::Folder)) {
                refuse(item.kind == ItemKind::Folder ? "it is not a folder" : "it is a folder");
                continue;
            }
            // Serves two ends: it finds links at any level, which would be refused on another
            // volume anyway, and it measures the size.
            auto facts = walk(seams.files, item.path);
            if (!facts) {
                refuse(facts.error());
                continue;
            }
            if (!facts.value().link.empty()) {
                refuse("it holds a link or junction (" + facts.value().link +
                       "); links are never entered or moved");
                continue;
            }
            // Rounds up to whole kilobytes: 1 byte gives 1, 1024 bytes give 1, 1025 give 2, and an
            // empty item gives 0.
            planned.size_kb = (facts.value().bytes + 1023) / 1024;
        }
        // Must come before the push below, while the count still equals the index the outcome is
        // about to get.
        outcome_of.push_back(result.items.size());
        result.items.push_back(outcome);
        manifest.items.push_back(std::move(planned));
    }
    // With every item refused there is nothing to store, so no folder is made and the reasons are
    // returned as a normal result.
    if (manifest.items.empty()) return result;

    manifest.program = program;
    manifest.created = seams.now();
    manifest.date = iso_utc_time(manifest.created);
    const std::string base = iso_date(manifest.created) + "-" + folder_part(program);
    Place place;
    for (int attempt = 1; attempt <= kMaxFolderAttempts && place.folder.empty(); ++attempt) {
        const std::string id = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        const std::string folder = join(root.value(), id);
        auto there = seams.files.node(folder);
        // A name that is taken, or that cannot be examined, is skipped. A second removal of the
        // same program on one day gets the name with "-2" at its end.
        if (!there || there.value().kind != NodeKind::Missing) continue;
        if (auto failed = seams.files.make_private_folder(folder)) {
            return Error{"no quarantine can be made: " + failed->message};
        }
        manifest.id = id;
        // The manifest is handed over once: setting the folder ends the loop, so the emptied
        // variable is not used for another attempt.
        place = Place{folder, std::move(manifest)};
    }
    if (place.folder.empty()) return Error{"no quarantine can be made: no free name"};
    // Must succeed before the first move, because recovery knows the original paths from this text
    // alone.
    if (auto failed = save(seams, place)) {
        delete_tree(seams.files, place.folder);
        return Error{"no quarantine can be made: " + failed->message};
    }

    bool first = true;
    for (std::size_t i = 0; i < place.manifest.items.size(); ++i) {
        ItemOutcome& outcome = result.items[outcome_of[i]];
        ManifestItem& item = place.manifest.items[i];
        if (auto failed = move_in(seams, place, i)) {
            outcome.error = failed->message;
            // The item stays planned and the reason goes into the manifest. The loop then carries
            // on, so one failure does not hold up the others.
            item.error = failed->message;
            save(seams, place);
            continue;
        }
        item.state = ItemState::Moved;
        outcome.done = true;
        if (auto failed = save(seams, place)) {
            // The item is in the quarantine but the manifest does not say so: it goes back.
            move_out(seams, place, i);
            item.state = ItemState::Planned;
            outcome.done = false;
            outcome.error = failed->message;
            continue;
        }
        // Runs at most once, and not before an item is both moved and recorded as moved.
        if (first && after_first_move) after_first_move();
        first = false;
    }
    // If every move failed, the folder holds nothing worth keeping and goes, and the result names
    // no quarantine.
    const bool any = std::ranges::any_of(place.manifest.items, [](const ManifestItem& item) {
        return item.state == ItemState::Moved;
    });
    if (!any) {
        delete_tree(seams.files, place.folder);
        return result;
    }
    // Marks the removal as finished. Up to this save an interruption leaves the phase planned, and
    // the next recovery puts the items back.
    place.manifest.phase = Phase::Moved;
    save(seams, place);
    result.quarantine = place.manifest.id;
    if (seams.log) {
        seams.log(std::string(kLog) + "moved " +
                  std::to_string(std::ranges::count_if(
                      result.items, [](const ItemOutcome& o) { return o.done; })) +
                  " leftover item(s) of " + program + " into " + place.folder);
    }
    return result;
}

Result<std::vector<Manifest>> list_quarantines(QuarantineSeams& seams) {
    auto root = seams.root();
    if (!root) return Error{"the quarantine cannot be read: " + root.error()};
    auto entries = seams.files.list(root.value());
    if (!entries) return Error{"the quarantine cannot be read: " + entries.error()};
    std::vector<Manifest> out;
    for (const platform::Node& entry : entries.value()) {
        if (entry.kind != NodeKind::Folder) continue;
        auto place = open_place(seams, root.value(), entry.name);
        // A folder without a readable manifest is logged and left where it is, so one damaged
        // quarantine does not hide the rest.
        if (!place) {
            if (seams.log) seams.log(kLog + place.error());
            continue;
        }
        out.push_back(std::move(place.value().manifest));
    }
    // Newest first; folders made in the same second are ordered by id, which keeps the order the
    // same from call to call.
    std::ranges::sort(out, [](const Manifest& a, const Manifest& b) {
        return a.created != b.created ? a.created > b.created : a.id > b.id;
    });
    return out;
}

// An Error means that the quarantine could not be opened. Trouble with a single item is told in
// its outcome instead. Without paths, everything in the folder is restored.
Result<std::vector<ItemOutcome>> restore_items(
    QuarantineSeams& seams, const std::string& id,
    const std::optional<std::vector<std::string>>& paths) {
    auto root = seams.root();
    if (!root) return Error{"the quarantine cannot be read: " + root.error()};
    auto place = open_place(seams, root.value(), id);
    if (!place) return Error{place.error()};
    if (place.value().manifest.phase == Phase::Planned) {
        for (std::size_t i = 0; i < place.value().manifest.items.size(); ++i) {
            // Items already marked moved need no settling, as that state is written after the move
            // is complete. What settle finds is held in memory until restore_place saves it or
            // deletes the folder, so settling has to come first.
            if (place.value().manifest.items[i].state == ItemState::Planned) {
                settle(seams, place.value(), i);
            }
        }
    }
    auto outcomes = restore_place(seams, place.value(), paths);
    if (seams.log) {
        const auto back =
            std::ranges::count_if(outcomes, [](const ItemOutcome& o) { return o.done; });
        seams.log(std::string(kLog) + "restored " + std::to_string(back) + " of " +
                  std::to_string(outcomes.size()) + " item(s) from " + id);
    }
    return outcomes;
}

void recover_interrupted(QuarantineSeams& seams) {
    auto list = list_quarantines(seams);
    if (!list) {
        if (seams.log) seams.log(kLog + list.error());
        return;
    }
    for (const Manifest& manifest : list.value()) {
        if (manifest.phase != Phase::Planned) continue;
        // Restoring everything is the rollback: items that were never moved are reported as not
        // restored, and the folder goes when nothing moved is left in it.
        auto outcomes = restore_items(seams, manifest.id, std::nullopt);
        if (!seams.log) continue;
        if (!outcomes) {
            seams.log(std::string(kLog) + "an interrupted removal (" + manifest.id +
                      ") could not be rolled back: " + outcomes.error());
            continue;
        }
        std::string line =
            std::string(kLog) + "an interrupted removal (" + manifest.id + ") was rolled back";
        for (const ItemOutcome& outcome : outcomes.value()) {
            if (!outcome.done) {
                line += "; " + outcome.path + " stays in the quarantine: " + outcome.error;
            }
        }
        seams.log(line);
    }
}

int purge_quarantines(QuarantineSeams& seams, int days) {
    auto list = list_quarantines(seams);
    if (!list) {
        if (seams.log) seams.log(kLog + list.error());
        return 0;
    }
    auto root = seams.root();
    if (!root) return 0;
    const std::int64_t now = seams.now();
    int purged = 0;
    for (const Manifest& manifest : list.value()) {
        // A folder still in the planned phase may hold the single copy of items not yet rolled
        // back, so its age does not count.
        if (manifest.phase != Phase::Moved) continue;
        // A folder exactly the given number of days old is already purged: for 30 days the limit
        // is 2592000 seconds. The cast comes before the multiplication because a 32-bit int would
        // overflow above 24855 days.
        if (now - manifest.created < static_cast<std::int64_t>(days) * 86400) continue;
        const std::string folder = join(root.value(), manifest.id);
        // A folder that cannot be deleted entirely is logged, left out of the count and does not
        // keep the others from being purged.
        if (auto failed = delete_tree(seams.files, folder)) {
            if (seams.log) {
                seams.log(std::string(kLog) + "cannot purge " + manifest.id + ": " +
                          failed->message);
            }
            continue;
        }
        ++purged;
        if (seams.log) {
            seams.log(std::string(kLog) + "purged " + manifest.id + " (" +
                      std::to_string(manifest.items.size()) + " item(s) of " + manifest.program +
                      ", from " + manifest.date + "), older than " + std::to_string(days) +
                      " days");
        }
    }
    return purged;
}

// Gives other code the same export that a removal uses, without changing the registry.
Result<ExportedKey> export_registry_key(platform::Registry& registry, const KeyPath& path) {
    return export_key(registry, path);
}

int purge_days_from(std::optional<double> setting) {
    // An absent setting, NaN and the infinities all give the default; they are sorted out first
    // because NaN would pass both range checks below.
    if (!setting || !std::isfinite(*setting)) return kDefaultPurgeDays;
    // Halves round away from zero, so 14.5 counts as 15. The limits are applied while the number
    // is still a double, since converting one that does not fit an int is undefined.
    const double days = std::round(*setting);
    if (days < kMinPurgeDays) return kMinPurgeDays;
    if (days > kMaxPurgeDays) return kMaxPurgeDays;
    return static_cast<int>(days);
}

}  // namespace tw::leftovers
