/*
 * Holds the folders and registry keys that must stay and says why a given path or key may not be
 * touched. Entries and questions are brought to the same comparable form, by path_key for folders
 * and registry_key_key for keys, and then compared with key_within. The direction of that
 * comparison gives each list its meaning: refusing what holds an entry, what lies in it, or both.
 * build_deny_list enters the system's places first, because it asks place_refusal about each other
 * program's folder before adding it.
 */
#include "leftovers/deny_list.h"

#include "text/text.h"
#include "uninstall/command.h"

namespace tw::leftovers {

namespace {

// The code point starting at `at` in well-formed UTF-8, and its length; a stray byte stands for
// itself.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text is taken one byte at a time, so the caller always
    // moves forward and never reads past the end.
    if (at + length > text.size()) return {lead, 1};
    // The masks strip the length bits from the lead byte, and each following byte adds six bits:
    // C3 A9 gives 3, then 3 * 64 + 41 = 233, which is U+00E9.
    char32_t cp = length == 1   ? lead
                  : length == 2 ? (lead & 0x1F)
                  : length == 3 ? (lead & 0x0F)
                                : (lead & 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {lead, 1};
        cp = (cp << 6) | (next & 0x3F);
    }
    return {cp, length};
}

// Spaces, punctuation and symbols that decorate a name without making it another one
// (trade marks, dashes, quotes, ideographic punctuation).
bool is_decoration(char32_t cp) {
    if (cp < 0x80) {
        return !((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'));
    }
    // U+00D7 and U+00F7, the multiplication and division signs, sit among the Latin-1 letters and
    // so are listed singly.
    return (cp >= 0x80 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 ||
           (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x2100 && cp <= 0x214F) ||
           (cp >= 0x3000 && cp <= 0x303F) || cp == 0xFEFF || (cp >= 0xFF01 && cp <= 0xFF0F);
}

bool key_within(const std::string& inner, const std::string& outer) {
    return inner == outer || (inner.size() > outer.size() && inner.starts_with(outer) &&
                              (inner[outer.size()] == '\\' || outer.back() == '\\'));
}

}  // namespace

// "Foo-Bar™ 2" becomes "foobar2". Lowercasing comes first, and the kept code points are copied as
// their original bytes.
std::string normalise_name(std::string_view name) {
    const std::string lower = text::to_lower_unicode(name);
    std::string out;
    for (std::size_t at = 0; at < lower.size();) {
        const auto [cp, length] = next_code_point(lower, at);
        if (!is_decoration(cp)) out.append(lower, at, length);
        at += length;
    }
    return out;
}

// Gives the different spellings of one folder a single form: \\?\C:/Apps/ becomes c:\apps. The
// slashes are turned before the prefix is tested, so a prefix written with forward slashes is
// recognised too.
std::string path_key(std::string_view path) {
    std::string key = text::to_lower_ascii(path);
    for (char& c : key) {
        if (c == '/') c = '\\';
    }
    // The longer prefix has to be tried first, since it also begins with the shorter one.
    // \\?\UNC\srv\share becomes \\srv\share.
    if (key.starts_with("\\\\?\\unc\\")) {
        key = "\\\\" + key.substr(8);
    } else if (key.starts_with("\\\\?\\")) {
        key = key.substr(4);
    }
    // "c:\" keeps its separator; "c:\a\" and "\\server\share\" lose theirs.
    while (key.size() > 3 && key.back() == '\\') key.pop_back();
    // A bare c: becomes c:\, so both spellings of a drive's root are equal.
    if (key.size() == 2 && key[1] == ':') key += '\\';
    return key;
}

std::string parent_path(std::string_view path) {
    std::string_view trimmed = path;
    while (trimmed.size() > 3 && (trimmed.back() == '\\' || trimmed.back() == '/')) {
        trimmed.remove_suffix(1);
    }
    const std::size_t cut = trimmed.find_last_of("\\/");
    if (cut == std::string_view::npos) return {};
    return std::string(trimmed.substr(0, cut));
}

// A path counts as within itself.
bool path_within(std::string_view inner, std::string_view outer) {
    return key_within(path_key(inner), path_key(outer));
}

std::string registry_key_key(std::string_view key) {
    std::string out;
    std::size_t at = 0;
    bool first = true;
    // Position and length may be equal after a trailing backslash; the name is then empty, and the
    // next step ends the loop.
    while (at <= key.size()) {
        std::size_t cut = key.find('\\', at);
        if (cut == std::string_view::npos) cut = key.size();
        const std::string_view name = key.substr(at, cut - at);
        if (!name.empty()) {
            if (!out.empty()) out += '\\';
            // The root keeps its spelling ("hklm"); below it every name is compared normalised,
            // the way the scan matches names.
            out += first ? text::to_lower_ascii(name) : normalise_name(name);
            first = false;
        }
        at = cut + 1;
    }
    return out;
}

// Protects the folder and whatever holds it, but not what lies inside: entries for Program Files
// leave its subfolders open to removal.
void DenyList::protect_folder(std::string_view path, std::string what) {
    if (!path.empty()) folders_.push_back({path_key(path), std::move(what)});
}
// Protects the folder and everything below it, but not the folders above; those need
// protect_folder as well.
void DenyList::protect_inside(std::string_view path, std::string what) {
    if (!path.empty()) inside_.push_back({path_key(path), std::move(what)});
}
// Protects in both directions, everything below the folder and everything that holds it, but only
// folder_refusal looks at this list.
void DenyList::protect_other_program(std::string_view path, std::string program) {
    if (!path.empty()) others_.push_back({path_key(path), std::move(program)});
}
// Protects the key and those above it; its subkeys stay open.
void DenyList::protect_key(std::string_view key, std::string what) {
    keys_.push_back({registry_key_key(key), std::move(what)});
}
// Protects the key, everything below it and every key that holds it.
void DenyList::protect_key_tree(std::string_view key, std::string what) {
    key_trees_.push_back({registry_key_key(key), std::move(what)});
}

// System places are asked first, so their reason wins when another program's folder would refuse
// the path too.
std::optional<std::string> DenyList::folder_refusal(std::string_view path) const {
    if (auto refused = place_refusal(path)) return refused;
    const std::string key = path_key(path);
    for (const Entry& entry : others_) {
        if (key_within(entry.key, key) || key_within(key, entry.key)) {
            return "a folder that " + entry.what + ", still installed, uses (" + entry.key + ")";
        }
    }
    return std::nullopt;
}

std::optional<std::string> DenyList::place_refusal(std::string_view path) const {
    const std::string key = path_key(path);
    // A drive's or share's root, or a path that is not a full one, names far too much.
    const bool drive_path = key.size() > 3 && key[1] == ':' && key[2] == '\\';
    const bool share_path =
        key.starts_with("\\\\") && key.find('\\', key.find('\\', 2) + 1) != std::string::npos;
    // This comes before the lists, so such a path is refused even when no entry matches it.
    if (!drive_path && !share_path) return "a drive's root, or not a full path";
    for (const Entry& entry : folders_) {
        // The entry is the inner side here: with c:\program files protected, that folder is
        // refused, while c:\program files\app passes this loop.
        if (key_within(entry.key, key)) {
            return entry.key == key ? entry.what + " itself" : "it holds " + entry.what;
        }
    }
    // Here the path is the inner side. A place entered in both lists has already been refused
    // above as "itself", so this reason is left for what lies below it.
    for (const Entry& entry : inside_) {
        if (key_within(key, entry.key)) return "it lies in " + entry.what;
    }
    return std::nullopt;
}

std::optional<std::string> DenyList::key_refusal(std::string_view key_text) const {
    const std::string key = registry_key_key(key_text);
    // One name without a separator is a root such as hklm; an empty text is refused here as well.
    if (key.find('\\') == std::string::npos) return "a registry root";
    for (const Entry& entry : keys_) {
        if (key_within(entry.key, key)) return entry.what;
    }
    for (const Entry& entry : key_trees_) {
        // The second test refuses a key above the tree, since removing it would take the tree
        // along.
        if (key_within(key, entry.key) || key_within(entry.key, key)) return entry.what;
    }
    return std::nullopt;
}

std::optional<std::string> uninstaller_folder(const std::optional<std::string>& command) {
    if (!command) return std::nullopt;
    const std::string trimmed = text::trim_unicode(uninstall::before_first_nul(*command));
    if (trimmed.empty()) return std::nullopt;
    const auto readings = uninstall::read_command(trimmed);
    if (readings.runnable.empty()) return std::nullopt;
    const std::string& program = readings.runnable.front().program;
    // A command that carries an MSI product code runs Windows Installer, whose folder says nothing
    // about where the program lives.
    if (uninstall::msi_product_code_from_command(trimmed)) return std::nullopt;
    const std::size_t cut = program.find_last_of("\\/");
    // A bare file name has no folder, and a separator among the first two characters leaves
    // nothing usable before it.
    if (cut == std::string::npos || cut < 2) return std::nullopt;
    return program.substr(0, cut);
}

// Every program in others is protected without further selection, so the caller must leave out the
// one being removed; otherwise its own folders and keys would be refused.
DenyList build_deny_list(const platform::KnownPlaces& places,
                         const std::vector<std::string>& profiles,
                         const std::vector<inventory::Program>& others) {
    DenyList deny;
    // A place the system did not report is skipped. These places are protected only as folders,
    // because programs keep removable folders of their own inside them.
    const auto add = [&](const std::optional<std::string>& path, const char* what) {
        if (path) deny.protect_folder(*path, what);
    };
    add(places.program_files, "Program Files");
    add(places.program_files_x86, "Program Files (x86)");
    add(places.program_data, "ProgramData");
    add(places.users, "the folder of all profiles");
    add(places.public_profile, "the public profile");
    add(places.common_start_menu, "the Start menu");
    add(places.common_programs, "the Start menu's Programs folder");
    add(places.common_desktop, "the public desktop");
    add(places.system_temp, "the system's temporary folder");
    add(places.profile, "the user's profile");
    add(places.roaming_app_data, "AppData");
    add(places.local_app_data, "AppData\\Local");
    add(places.local_low_app_data, "AppData\\LocalLow");
    add(places.start_menu, "the user's Start menu");
    add(places.programs, "the user's Start menu Programs folder");
    add(places.temp, "the user's temporary folder");
    // The folder above the roaming one is entered as well, taken from the path itself.
    if (places.roaming_app_data) {
        deny.protect_folder(parent_path(*places.roaming_app_data), "AppData");
    }
    for (const std::string& profile : profiles) deny.protect_folder(profile, "a user's profile");
    // Both entries are needed: the first refuses the folders that hold the place, the second what
    // lies in it.
    const auto inside = [&](const std::optional<std::string>& path, const char* what) {
        if (path) {
            deny.protect_folder(*path, what);
            deny.protect_inside(*path, what);
        }
    };
    inside(places.windows, "the Windows folder");
    inside(places.documents, "the user's Documents");
    inside(places.common_documents, "the public Documents");
    inside(places.desktop, "the user's Desktop");
    inside(places.downloads, "the user's Downloads");
    inside(places.pictures, "the user's Pictures");
    inside(places.music, "the user's Music");
    inside(places.videos, "the user's Videos");

    // Under each root, Software and its WOW6432Node stay while their subkeys may go, except the
    // three trees, which are closed all the way down.
    for (const char* root : {"HKLM", "HKCU"}) {
        const std::string base = std::string(root) + "\\Software";
        deny.protect_key(base, base);
        deny.protect_key(base + "\\WOW6432Node", base + "\\WOW6432Node");
        for (const char* tree : {"Microsoft", "Classes", "Policies"}) {
            deny.protect_key_tree(base + "\\" + tree, base + "\\" + tree);
            deny.protect_key_tree(base + "\\WOW6432Node\\" + tree, base + "\\WOW6432Node\\" + tree);
        }
    }
    for (const inventory::Program& other : others) {
        const std::string what = "'" + other.display_name + "'";
        // A protected place (an entry that names Program Files itself) is not taken for the
        // program's own folder: everything in it would be refused for its sake. Other programs'
        // folders do not count here: one program's folder may hold another's.
        const auto protect = [&](const std::optional<std::string>& folder) {
            if (!folder) return;
            const std::string trimmed = text::trim_unicode(*folder);
            // place_refusal sees only the entries made above, so this has to run after the
            // system's places are in. An uninstaller directly on a drive gives C:, which is
            // refused as a root and therefore not added.
            if (!trimmed.empty() && !deny.place_refusal(trimmed)) {
                deny.protect_other_program(trimmed, what);
            }
        };
        protect(other.install_location);
        protect(uninstaller_folder(other.uninstall_string));
        for (const char* root :
             {"HKLM\\Software\\", "HKLM\\Software\\WOW6432Node\\", "HKCU\\Software\\"}) {
            const std::string named = "a key named after " + what + ", still installed";
            // The name is normalised when stored, so the entry for "Foo Bar" also covers a key
            // called foo-bar.
            deny.protect_key_tree(root + other.display_name, named);
            // The entry for Vendor\Foo also refuses the Vendor key that holds it, while
            // Vendor\Other stays open. An empty publisher would only repeat the entry above, since
            // empty names are dropped.
            if (other.publisher && !other.publisher->empty()) {
                deny.protect_key_tree(
                    std::string(root) + *other.publisher + "\\" + other.display_name, named);
            }
        }
    }
    return deny;
}

}  // namespace tw::leftovers
