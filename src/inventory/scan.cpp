#include "inventory/scan.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "inventory/registry_value.h"
#include "inventory/rules.h"
#include "text/text.h"

namespace tw::inventory {

namespace {

using platform::Registry;
using platform::RegKey;
using platform::UniqueRegKey;

std::optional<std::string> read_text(Registry& registry, RegKey key, std::string_view name) {
    auto raw = read_raw_value(registry, key, name);
    return raw ? decode_text(*raw) : std::nullopt;
}

std::optional<std::uint32_t> read_number(Registry& registry, RegKey key, std::string_view name) {
    auto raw = read_raw_value(registry, key, name);
    return raw ? decode_number(*raw) : std::nullopt;
}

// Reads one entry. Nothing when it has no usable display name.
std::optional<Program> read_entry(Registry& registry, RegKey entry, const HiveRow& row,
                                  std::string_view subkey_name) {
    auto name = read_text(registry, entry, "DisplayName");
    if (!name) return std::nullopt;
    std::string display_name = text::trim_unicode(*name);
    if (display_name.empty()) return std::nullopt;

    Program p;
    p.display_name = std::move(display_name);
    p.publisher = read_text(registry, entry, "Publisher");
    p.display_version = read_text(registry, entry, "DisplayVersion");
    p.install_date = read_text(registry, entry, "InstallDate");
    p.install_location = read_text(registry, entry, "InstallLocation");
    p.uninstall_string = read_text(registry, entry, "UninstallString");
    p.quiet_uninstall_string = read_text(registry, entry, "QuietUninstallString");
    if (auto size = read_number(registry, entry, "EstimatedSize")) p.estimated_size_kb = *size;
    p.windows_installer = read_number(registry, entry, "WindowsInstaller").value_or(0) != 0;
    p.system_component = read_number(registry, entry, "SystemComponent").value_or(0) != 0;
    p.id = make_program_id(row, subkey_name);
    p.hive = std::string(row.name);
    p.is_protected = is_protected_entry(p.display_name, p.publisher, p.system_component);
    return p;
}

// Errors that say nothing about one index but about the key or the system (the key was deleted
// while it was read, the handle is gone, the hive is damaged): every later index would fail the
// same way, so the enumeration ends.
bool ends_enumeration(platform::RegStatus status) {
    switch (status) {
        case platform::kErrorKeyDeleted:
        case platform::kErrorInvalidHandle:
        case platform::kErrorBadKey:
        case platform::kErrorRegistryCorrupt:
        case platform::kErrorRegistryIoFailed:
        case platform::kErrorNotEnoughMemory:
            return true;
        default:
            return false;
    }
}

// Indexes past the subkey count name nothing, so the enumeration never goes beyond it (with
// room for entries added while it runs). When the count cannot be had, a bound far above any
// real Uninstall key still ends it.
std::uint32_t enumeration_bound(Registry& registry, RegKey key) {
    constexpr std::uint32_t kSlack = 1024;
    constexpr std::uint32_t kWithoutCount = 1u << 20;
    std::uint32_t count = 0;
    if (registry.subkey_count(key, count) != platform::kRegOk) return kWithoutCount;
    return count > UINT32_MAX - kSlack ? UINT32_MAX : count + kSlack;
}

void scan_row(Registry& registry, const HiveRow& row, ShowSystem show_system,
              std::vector<Program>& out, std::unordered_set<std::string>& seen) {
    UniqueRegKey uninstall_key(registry);
    if (uninstall_key.open(row.root, row.uninstall_path) != platform::kRegOk) return;
    const RegKey uninstall = uninstall_key.get();

    std::u16string raw_name;
    const std::uint32_t end = enumeration_bound(registry, uninstall);
    for (std::uint32_t index = 0; index < end; ++index) {
        const platform::RegStatus status = registry.enum_subkey(uninstall, index, raw_name);
        if (status == platform::kErrorNoMoreItems || ends_enumeration(status)) break;
        if (status != platform::kRegOk) continue;
        auto subkey_name = text::utf16_to_utf8_strict(raw_name);
        if (!subkey_name || subkey_name->empty()) continue;

        UniqueRegKey entry(registry);
        if (entry.open_subkey(uninstall, raw_name) != platform::kRegOk) continue;

        auto program = read_entry(registry, entry.get(), row, *subkey_name);
        if (!program) continue;
        // Protection is decided before this filter, so a listed system component is protected.
        if (show_system == ShowSystem::No && program->system_component) continue;
        // Only kept entries count as seen: a hidden component never hides a visible twin.
        if (!seen.insert(
                     dedup_key(program->display_name, program->publisher, program->display_version))
                 .second) {
            continue;
        }
        out.push_back(std::move(*program));
    }
}

}  // namespace

std::string dedup_key(std::string_view display_name, const std::optional<std::string>& publisher,
                      const std::optional<std::string>& display_version) {
    std::string key = text::to_lower_unicode(display_name);
    key.push_back('|');
    if (publisher) key += text::to_lower_unicode(*publisher);
    key.push_back('|');
    if (display_version) key += *display_version;
    return key;
}

namespace {

// Stable sort by the lowercase form of the display name, comparing UTF-8 bytes.
void sort_by_name(std::vector<Program>& programs) {
    // Lowercase each name once rather than in every comparison.
    std::vector<std::string> keys;
    keys.reserve(programs.size());
    for (const Program& p : programs) keys.push_back(text::to_lower_unicode(p.display_name));
    std::vector<std::size_t> order(programs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // std::string compares its chars as unsigned bytes through char_traits, so this is UTF-8 byte
    // order, and a prefix sorts before the longer text.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<Program> sorted;
    sorted.reserve(programs.size());
    for (std::size_t i : order) sorted.push_back(std::move(programs[i]));
    programs = std::move(sorted);
}

}  // namespace

std::optional<Program> read_program(Registry& registry, std::string_view id) {
    auto parsed = parse_program_id(id);
    if (!parsed) return std::nullopt;
    const ProgramKeyPath& path = parsed.value();
    // Only an entry directly below one of the four Uninstall keys is a program.
    const HiveRow* row = nullptr;
    for (const HiveRow& candidate : kHiveRows) {
        if (candidate.root == path.root && candidate.uninstall_path == path.parent_path &&
            make_program_id(candidate, path.subkey_name) == id) {
            row = &candidate;
        }
    }
    if (row == nullptr || path.subkey_name.empty() ||
        path.subkey_name.find_first_of("\\") != std::string::npos) {
        return std::nullopt;
    }
    const auto raw_name = text::utf8_to_utf16(path.subkey_name);
    if (!raw_name) return std::nullopt;

    UniqueRegKey uninstall_key(registry);
    if (uninstall_key.open(row->root, row->uninstall_path) != platform::kRegOk) return std::nullopt;
    UniqueRegKey entry(registry);
    if (entry.open_subkey(uninstall_key.get(), *raw_name) != platform::kRegOk) return std::nullopt;
    auto program = read_entry(registry, entry.get(), *row, path.subkey_name);
    if (program)
        program->category =
            std::string(classify_category(program->display_name, program->publisher));
    return program;
}

std::vector<Program> scan_programs(Registry& registry, ShowSystem show_system) {
    std::vector<Program> programs;
    std::unordered_set<std::string> seen;
    for (const HiveRow& row : kHiveRows) scan_row(registry, row, show_system, programs, seen);
    for (Program& p : programs) {
        p.category = std::string(classify_category(p.display_name, p.publisher));
    }
    sort_by_name(programs);
    return programs;
}

}  // namespace tw::inventory
