// An in-memory tree of files with contents, on drives that are separate volumes, with the
// quarantine's file operations: renames within a drive, copies, hashes, removal of one entry at
// a time. Paths follow Windows rules (backslashes, ASCII letter case ignored).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_moves.h"
#include "text/text.h"

namespace tw::testing {

// Keeps a tree as a flat map from a normalized path key to an entry, so "below a folder" means a
// key prefix, not a stored child list. Tests fill it with folder, file and link, then run code
// against the overrides, which check existence and kind and return errors, where the builders
// simply create what is needed. Every path goes through key_of before it meets the map, and drive
// roots count as existing folders without an entry. Public fields inject failures and count calls,
// and tree compares whole subtrees before and after an operation.
class MemoryMoves final : public platform::FileMoves {
  public:
    struct Entry {
        std::string path;  // as written
        platform::NodeKind kind = platform::NodeKind::File;
        // The contents of a file or the target text of a link; the builders and overrides leave it
        // empty for a folder.
        std::string bytes;
    };

    // Creates folders (with every missing one above), files and links (entries that are never
    // entered; `target` is only remembered).
    void folder(const std::string& path) {
        // The recursion ends at a drive root or at the first parent that has an entry. Since
        // parent_of returns a key, folders made on the way carry a lower-case path; create them by
        // name first if a test looks at their letter case.
        const std::string parent = parent_of(path);
        if (!parent.empty() && !is_root(parent) && !entries.contains(key_of(parent))) {
            folder(parent);
        }
        // try_emplace leaves an existing entry alone, so naming a folder again keeps its first
        // spelling.
        entries.try_emplace(key_of(path), Entry{path, platform::NodeKind::Folder, {}});
    }
    void file(const std::string& path, std::string bytes) {
        folder(parent_of(path));
        // Assignment replaces an entry with the same key, whereas copy_file refuses an existing
        // target.
        entries[key_of(path)] = Entry{path, platform::NodeKind::File, std::move(bytes)};
    }
    void link(const std::string& path, const std::string& target) {
        folder(parent_of(path));
        entries[key_of(path)] = Entry{path, platform::NodeKind::Link, target};
    }
    bool exists(const std::string& path) const { return entries.contains(key_of(path)); }
    // The pointer stays good while other entries come and go, since map nodes do not move, but not
    // once this entry is erased or renamed.
    const Entry* find(const std::string& path) const {
        auto it = entries.find(key_of(path));
        return it == entries.end() ? nullptr : &it->second;
    }
    // Everything at or below `path`, by path relative to it, with the contents of files: two
    // equal snapshots are two equal trees.
    std::map<std::string, std::string> tree(const std::string& path) const {
        const std::string base = key_of(path);
        std::map<std::string, std::string> out;
        for (const auto& [key, entry] : entries) {
            // The added backslash keeps siblings out: with base "c:\a", "c:\a\x" matches and
            // "c:\ab" does not.
            if (key != base && !key.starts_with(base + "\\")) continue;
            const char kind = entry.kind == platform::NodeKind::Folder ? 'd'
                              : entry.kind == platform::NodeKind::Link ? 'l'
                                                                       : 'f';
            // With base "c:\a", a file "C:\a\B.txt" holding "hi" gives "\b.txt" -> "f:hi", and the
            // base itself has the empty key. Relative paths are lower-case, so a change of letter
            // case alone does not show.
            out[key.substr(base.size())] = std::string(1, kind) + ":" + entry.bytes;
        }
        return out;
    }

    // Keyed by key_of of each path; code that adds entries directly must use the same key or
    // lookups will miss them.
    std::map<std::string, Entry> entries;
    std::set<std::string> private_folders;  // keys
    // Copies come out with a different last byte (a disk that does not give back what it took).
    bool corrupt_copies = false;
    // Deleting any file whose path holds this text fails (a file held open by someone).
    std::string undeletable;
    // Both count attempts, including those that fail.
    int renames = 0, copies = 0;

    Result<platform::Node> node(std::string_view path) override {
        if (is_root(path)) return platform::Node{"", platform::NodeKind::Folder, 0};
        const Entry* entry = find(std::string(path));
        // A missing path is a successful answer with a default Node, not an error.
        if (entry == nullptr) return platform::Node{};
        return platform::Node{"", entry->kind, entry->bytes.size()};
    }

    Result<std::vector<platform::Node>> list(std::string_view folder_path) override {
        const std::string base = key_of(folder_path);
        if (!is_root(folder_path)) {
            const Entry* entry = find(std::string(folder_path));
            if (entry == nullptr || entry->kind != platform::NodeKind::Folder) {
                return Error{std::string(folder_path) + " cannot be listed"};
            }
        }
        std::vector<platform::Node> out;
        for (const auto& [key, entry] : entries) {
            // Only direct children pass, as deeper keys have a longer parent. They come out in key
            // order, with the last part of the written path as name.
            if (parent_of(key) != base) continue;
            out.push_back({entry.path.substr(entry.path.find_last_of('\\') + 1), entry.kind,
                           entry.bytes.size()});
        }
        return out;
    }

    platform::RenameResult rename(std::string_view from, std::string_view to) override {
        ++renames;
        const std::string source = key_of(from);
        const std::string target = key_of(to);
        // The first two characters are the drive, so "c:" against "d:" fails with the second
        // member set and no message; the failures below leave it unset and give a message.
        if (source.substr(0, 2) != target.substr(0, 2)) return {false, true, {}};
        if (!entries.contains(source)) return {false, false, "The system cannot find the file"};
        if (entries.contains(target)) return {false, false, "Cannot create a file that exists"};
        if (!has_folder(parent_of(target))) return {false, false, "The path is not found"};
        // Moved entries are gathered apart and merged after the loop, so the loop cannot meet one
        // it has just given a new key. Renaming "C:\a" to "C:\b" turns key "c:\a\x" into "c:\b\x",
        // and the written path keeps its spelling after the renamed part.
        std::map<std::string, Entry> moved;
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->first == source || it->first.starts_with(source + "\\")) {
                Entry entry = it->second;
                entry.path = std::string(to) + entry.path.substr(from.size());
                moved[target + it->first.substr(source.size())] = std::move(entry);
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
        entries.merge(moved);
        return {true, false, {}};
    }

    std::optional<Error> make_folder(std::string_view path) override {
        if (entries.contains(key_of(path))) return Error{std::string(path) + " exists"};
        // Unlike folder, this makes no missing parents.
        if (!has_folder(parent_of(path))) return Error{"no folder above " + std::string(path)};
        entries[key_of(path)] = Entry{std::string(path), platform::NodeKind::Folder, {}};
        return std::nullopt;
    }

    std::optional<Error> make_private_folder(std::string_view path) override {
        if (auto failed = make_folder(path)) return failed;
        // Recorded only after make_folder succeeds; rename and remove_folder do not update the
        // set.
        private_folders.insert(key_of(path));
        return std::nullopt;
    }

    std::optional<Error> copy_file(std::string_view from, std::string_view to) override {
        ++copies;
        const Entry* source = find(std::string(from));
        if (source == nullptr || source->kind != platform::NodeKind::File) {
            return Error{"cannot copy " + std::string(from)};
        }
        if (entries.contains(key_of(to)) || !has_folder(parent_of(to))) {
            return Error{"cannot copy to " + std::string(to)};
        }
        std::string bytes = source->bytes;
        // Flipping the lowest bit keeps the size equal, so only the contents or the hash give the
        // change away. An empty file has no byte to flip and copies unchanged.
        if (corrupt_copies && !bytes.empty()) bytes.back() ^= 1;
        entries[key_of(to)] = Entry{std::string(to), platform::NodeKind::File, std::move(bytes)};
        return std::nullopt;
    }

    Result<std::string> file_hash(std::string_view path) override {
        const Entry* entry = find(std::string(path));
        if (entry == nullptr || entry->kind != platform::NodeKind::File) {
            return Error{"cannot read " + std::string(path)};
        }
        // Not SHA-256, but as sensitive to every byte for what the tests compare.
        std::uint64_t hash = 14695981039346656037ull;
        // FNV-1a: xor, then multiply, wrapping at 64 bits. The size is appended, so an empty file
        // gives "14695981039346656037:0".
        for (unsigned char c : entry->bytes) hash = (hash ^ c) * 1099511628211ull;
        return std::to_string(hash) + ":" + std::to_string(entry->bytes.size());
    }

    std::optional<Error> delete_file(std::string_view path) override {
        auto it = entries.find(key_of(path));
        // Links are deleted here as entries of their own; folders must go through remove_folder.
        if (it == entries.end() || it->second.kind == platform::NodeKind::Folder) {
            return Error{"cannot delete " + std::string(path)};
        }
        // The text is matched against the written path, letter case included. Without the empty
        // check, find would match every path and no file could be deleted.
        if (!undeletable.empty() && it->second.path.find(undeletable) != std::string::npos) {
            return Error{"cannot delete " + std::string(path) + ": it is in use"};
        }
        entries.erase(it);
        return std::nullopt;
    }

    std::optional<Error> remove_folder(std::string_view path) override {
        const std::string key = key_of(path);
        auto it = entries.find(key);
        if (it == entries.end() || it->second.kind != platform::NodeKind::Folder) {
            return Error{"cannot remove " + std::string(path)};
        }
        for (const auto& [other, entry] : entries) {
            // One direct child is enough to refuse, so a tree has to be removed from the bottom
            // up.
            if (parent_of(other) == key) return Error{std::string(path) + " is not empty"};
        }
        entries.erase(it);
        return std::nullopt;
    }

    Result<std::string> read_text(std::string_view path, std::size_t max_bytes) override {
        const Entry* entry = find(std::string(path));
        if (entry == nullptr || entry->kind != platform::NodeKind::File) {
            return Error{"cannot read " + std::string(path)};
        }
        // A file of exactly max_bytes is still returned.
        if (entry->bytes.size() > max_bytes) return Error{std::string(path) + " is too long"};
        return entry->bytes;
    }

    std::optional<Error> replace_text(std::string_view path, std::string_view bytes) override {
        if (!has_folder(parent_of(path))) return Error{"no folder above " + std::string(path)};
        entries[key_of(path)] =
            Entry{std::string(path), platform::NodeKind::File, std::string(bytes)};
        return std::nullopt;
    }

    // Lower-cases and drops trailing backslashes, so "C:\Data\" and "c:\data" share a key. The
    // stop at two characters turns "C:\" into "c:", which is also what parent_of gives for "C:\a".
    static std::string key_of(std::string_view path) {
        std::string key = text::to_lower_ascii(path);
        while (key.size() > 2 && key.back() == '\\') key.pop_back();
        return key;
    }

  private:
    // Returns a key, not the written spelling; a path without a backslash has no parent and gives
    // an empty string.
    static std::string parent_of(std::string_view path) {
        const std::size_t cut = path.find_last_of('\\');
        return cut == std::string_view::npos ? std::string() : key_of(path.substr(0, cut));
    }
    // Accepts both "C:" and "C:\"; the size test comes before path[1] is read.
    static bool is_root(std::string_view path) {
        return path.size() <= 3 && path.size() >= 2 && path[1] == ':';
    }
    bool has_folder(const std::string& path) const {
        if (is_root(path)) return true;
        auto it = entries.find(key_of(path));
        return it != entries.end() && it->second.kind == platform::NodeKind::Folder;
    }
};

}  // namespace tw::testing
