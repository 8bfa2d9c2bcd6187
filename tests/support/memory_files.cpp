/*
 * Keeps a folder tree in memory and answers file-system queries from it. Folders are stored under
 * a normalized key, and adding a file, link or folder creates the missing parents. Queries go
 * through one resolving step that records the asked path, follows links and gives a folder's key,
 * or an empty string when there is none. The lock covers only the record of asked paths, so the
 * tree has to be built before other threads query it.
 */
#include "memory_files.h"

#include "text/text.h"

namespace tw::testing {

// Makes spellings of one path compare equal: "C:/Apps/" becomes "c:\apps". Only ASCII letters are
// folded, and the size limit keeps a bare "c:" whole.
std::string MemoryFileSystem::key_of(std::string_view path) {
    std::string key = text::to_lower_ascii(path);
    for (char& c : key) {
        if (c == '/') c = '\\';
    }
    while (key.size() > 2 && key.back() == '\\') key.pop_back();
    return key;
}

std::vector<std::string> MemoryFileSystem::asked() const {
    std::lock_guard lock(asked_mutex_);
    return asked_;
}

// The path is recorded before the lookup, so failed queries count too. One probe_path call can
// record two paths, the one asked for and then its parent.
std::string MemoryFileSystem::resolve(std::string_view path) const {
    {
        std::lock_guard lock(asked_mutex_);
        asked_.emplace_back(path);
    }
    std::string key = key_of(path);
    // Follows links at any level of the path; a bounded number of hops ends link cycles.
    for (int hop = 0; hop < 32; ++hop) {
        bool changed = false;
        for (const auto& [link, target] : links_) {
            // The character after the link must be a backslash, or a link at c:\app would also
            // catch c:\apple. With c:\app leading to d:\x, c:\app\bin becomes d:\x\bin, and the
            // search starts over because the target may hold a link itself.
            if (key == link || (key.starts_with(link) && key[link.size()] == '\\')) {
                key = target + key.substr(link.size());
                changed = true;
                break;
            }
        }
        if (!changed) return folders_.contains(key) ? key : std::string();
    }
    // A path still changing on the 32nd pass counts as missing.
    return {};
}

void MemoryFileSystem::add_entry(std::string_view path, Entry entry) {
    Folder& parent = folder(path);
    // The first entry of a name wins: adding the same file again with another size changes
    // nothing.
    for (const Entry& existing : parent.entries) {
        if (key_of(existing.name) == key_of(entry.name)) return;
    }
    parent.entries.push_back(std::move(entry));
}

// Finds the folder or creates it with its ancestors. It and add_entry call each other, one level
// up each time, until a path without a separator, such as "C:", ends the recursion.
MemoryFileSystem::Folder& MemoryFileSystem::folder(std::string_view path) {
    const std::string key = key_of(path);
    auto it = folders_.find(key);
    if (it != folders_.end()) return it->second;
    std::string_view trimmed = path;
    while (trimmed.size() > 2 && (trimmed.back() == '\\' || trimmed.back() == '/')) {
        trimmed.remove_suffix(1);
    }
    const std::size_t separator = trimmed.find_last_of("\\/");
    if (separator != std::string_view::npos) {
        add_entry(trimmed.substr(0, separator),
                  Entry{std::string(trimmed.substr(separator + 1)),
                        platform::EntryInfo{platform::kAttrDirectory, 0, 0}});
    }
    // Ids count up from 1 and parents get theirs first: a new C:\A in an empty tree gives C: 1 and
    // C:\A 2.
    folder_ids_.emplace(key, folder_ids_.size() + 1);
    Folder& created = folders_[key];
    created.path = std::string(trimmed);
    return created;
}

void MemoryFileSystem::file(std::string_view path, std::uint64_t size,
                            std::uint32_t extra_attributes, std::uint32_t reparse_tag) {
    const std::size_t separator = path.find_last_of('\\');
    add_entry(path.substr(0, separator),
              Entry{std::string(path.substr(separator + 1)),
                    platform::EntryInfo{extra_attributes, reparse_tag, size}});
}

void MemoryFileSystem::link(std::string_view path, std::string_view target, std::uint32_t tag,
                            std::uint32_t attributes) {
    const std::size_t separator = path.find_last_of('\\');
    add_entry(path.substr(0, separator), Entry{std::string(path.substr(separator + 1)),
                                               platform::EntryInfo{attributes, tag, 0}});
    // The target is not created here; until it exists as a folder, the link resolves to nothing.
    links_[key_of(path)] = key_of(target);
}

void MemoryFileSystem::set_last_write(std::string_view path, std::uint64_t file_time) {
    const std::size_t separator = path.find_last_of('\\');
    Folder& parent = folder(path.substr(0, separator));
    const std::string name = key_of(path.substr(separator + 1));
    for (Entry& entry : parent.entries) {
        if (key_of(entry.name) == name) entry.info.last_write = file_time;
    }
}

// What resolves is a directory. Otherwise an entry of that name in the parent counts as a regular
// file, which includes a link whose target is no folder.
platform::PathKind MemoryFileSystem::probe_path(std::string_view path) {
    if (!resolve(path).empty()) return platform::PathKind::Directory;
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string_view::npos) return platform::PathKind::NotFound;
    const std::string parent = resolve(path.substr(0, separator));
    if (parent.empty()) return platform::PathKind::NotFound;
    const std::string name = key_of(path.substr(separator + 1));
    for (const Entry& entry : folders_.at(parent).entries) {
        if (key_of(entry.name) == name) return platform::PathKind::RegularFile;
    }
    return platform::PathKind::NotFound;
}

bool MemoryFileSystem::is_directory(std::string_view path) {
    return !resolve(path).empty();
}

std::optional<std::string> MemoryFileSystem::final_path(std::string_view path) {
    const std::string key = resolve(path);
    if (key.empty()) return std::nullopt;
    return "\\\\?\\" + folders_.at(key).path;
}

std::optional<platform::DirectoryId> MemoryFileSystem::directory_id(std::string_view path) {
    const std::string key = resolve(path);
    if (key.empty()) return std::nullopt;
    // The first part is the same for all folders, so the second alone tells them apart. A link and
    // its target share one id.
    return platform::DirectoryId{7, folder_ids_.at(key)};
}

// False means the folder is missing or marked unlistable, and such calls are not counted. A
// visitor that stops early still gets true.
bool MemoryFileSystem::list_directory(std::string_view directory,
                                      platform::DirectoryVisitor& visitor) {
    const std::string key = resolve(directory);
    if (key.empty()) return false;
    const Folder& listed = folders_.at(key);
    if (listed.unlistable) return false;
    ++listings;
    if (on_list) on_list(directory);
    for (const Entry& entry : listed.entries) {
        const platform::Visit visit = visitor.on_entry(entry.info);
        if (visit == platform::Visit::Stop) return true;
        if (visit == platform::Visit::Enter) {
            // The child's path extends the directory as asked, not as resolved, so a walk through
            // a link keeps the link's path.
            visitor.on_subdirectory(std::string(directory) + "\\" + entry.name, entry.info);
        }
    }
    // These files exist only as a count and a size, so a huge folder needs no stored entries.
    for (std::uint64_t i = 0; i < listed.generated_files; ++i) {
        if (visitor.on_entry(platform::EntryInfo{0, 0, listed.generated_file_size}) ==
            platform::Visit::Stop) {
            return true;
        }
    }
    return true;
}

MemoryFileSystem& empty_file_system() {
    static MemoryFileSystem empty;
    return empty;
}

}  // namespace tw::testing
