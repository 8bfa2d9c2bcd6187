/*
 * Serves registry calls from two trees of keys, one for the local machine and one for the user.
 * Tests build the trees with key and the value helpers; code under test opens or creates a key,
 * gets a number for it, and passes that number to the other calls, which look it up in open_ and
 * fail when it is not there. An open handle maps to a pointer into a vector of subkeys, so adding
 * or erasing a sibling can leave it dangling. Flags on keys and the optional failure settings are
 * checked at fixed points in each call, and that order decides which status a test sees.
 */
#include "memory_registry.h"

#include <cstring>
#include <iterator>

#include "text/text.h"

namespace tw::testing {

namespace {

// The parts are views into `path`, which must outlive them. "A\B" gives "A" and "B", a trailing
// backslash adds no part, and an empty path gives none, so a walk over it stays at its starting
// key.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto pos = path.find('\\');
        parts.push_back(path.substr(0, pos));
        if (pos == std::string_view::npos) break;
        path.remove_prefix(pos + 1);
    }
    return parts;
}

// Registry names compare without regard to case; ASCII folding is enough for tests.
bool same_name(std::u16string_view a, std::u16string_view b) {
    // Lengths are compared in UTF-16 units, which also keeps b[i] within range below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Expects valid UTF-8: the result is taken with value(), with no branch for a failed conversion.
std::u16string u16(std::string_view utf8) {
    return text::utf8_to_utf16(utf8).value();
}

}  // namespace

// Walks from the root and adds each part that is missing. The returned reference lives inside its
// parent's vector, so set up one key fully before adding siblings that may make the vector
// reallocate.
MemoryRegistry::Key& MemoryRegistry::key(platform::RootKey root, std::string_view path) {
    Key* k = root == platform::RootKey::LocalMachine ? &machine_ : &user_;
    for (std::string_view part : split_path(path)) {
        const std::u16string name = u16(part);
        Key* next = nullptr;
        for (auto& [sub_name, sub] : k->subkeys) {
            if (same_name(sub_name, name)) next = &sub;
        }
        if (next == nullptr) next = &k->subkeys.emplace_back(name, Key{}).second;
        k = next;
    }
    return *k;
}

// The same walk as key, but it adds nothing and gives null at the first missing part. It checks no
// deny flags, so a denied ancestor does not stop a path; callers test only the key they reach.
MemoryRegistry::Key* MemoryRegistry::lookup(Key& from, std::string_view path) {
    Key* k = &from;
    for (std::string_view part : split_path(path)) {
        const std::u16string name = u16(part);
        Key* next = nullptr;
        for (auto& [sub_name, sub] : k->subkeys) {
            if (same_name(sub_name, name)) next = &sub;
        }
        if (next == nullptr) return nullptr;
        k = next;
    }
    return k;
}

const MemoryRegistry::Key* MemoryRegistry::find(platform::RootKey root,
                                                std::string_view path) const {
    // The cast lets const callers share lookup, which changes nothing in the tree.
    auto* self = const_cast<MemoryRegistry*>(this);
    return self->lookup(root == platform::RootKey::LocalMachine ? self->machine_ : self->user_,
                        path);
}

// Writes each unit low byte first and ends with a two-byte terminator: "A" becomes 41 00 00 00. A
// caller can store the same bytes under another type.
MemoryValue MemoryRegistry::sz(std::string_view utf8, std::uint32_t type) {
    MemoryValue v{type, {}};
    for (char16_t unit : u16(utf8)) {
        v.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        v.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

// Each item brings its own terminator from sz and one more closes the list: "a", "b" gives 61 00
// 00 00 62 00 00 00 00 00. An empty list is just the closing two bytes.
MemoryValue MemoryRegistry::multi_sz(const std::vector<std::string>& items) {
    MemoryValue v{platform::kRegMultiSz, {}};
    for (const auto& item : items) {
        auto one = sz(item);
        v.data.insert(v.data.end(), one.data.begin(), one.data.end());
    }
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

MemoryValue MemoryRegistry::dword(std::uint32_t value) {
    MemoryValue v{platform::kRegDword, std::vector<std::uint8_t>(4)};
    std::memcpy(v.data.data(), &value, 4);  // little-endian hosts only, like Windows
    return v;
}

MemoryValue MemoryRegistry::raw(std::uint32_t type, std::vector<std::uint8_t> bytes) {
    return MemoryValue{type, std::move(bytes)};
}

// Numbers only count up and are not reused, so a closed handle fails instead of reaching another
// key. Opening a key twice gives two handles, and each needs its own close.
platform::RegKey MemoryRegistry::register_open(Key* key) {
    const platform::RegKey handle = next_handle_++;
    open_[handle] = key;
    return handle;
}

platform::RegStatus MemoryRegistry::open_key(platform::RootKey root, std::string_view path,
                                             platform::RegKey& out) {
    Key* k = lookup(root == platform::RootKey::LocalMachine ? machine_ : user_, path);
    if (k == nullptr) return platform::kErrorFileNotFound;
    // A missing key reports not found before access is considered; `out` is left untouched on
    // either failure.
    if (k->deny_open) return platform::kErrorAccessDenied;
    out = register_open(k);
    return platform::kRegOk;
}

platform::RegStatus MemoryRegistry::open_subkey(platform::RegKey parent, std::u16string_view name,
                                                platform::RegKey& out) {
    auto it = open_.find(parent);
    if (it == open_.end()) return 6;  // ERROR_INVALID_HANDLE
    for (auto& [sub_name, sub] : it->second->subkeys) {
        // The name is compared as raw UTF-16 and not split, so names that are not valid UTF-16 can
        // be opened, one level at a time.
        if (same_name(sub_name, name)) {
            if (sub.deny_open) return platform::kErrorAccessDenied;
            out = register_open(&sub);
            return platform::kRegOk;
        }
    }
    return platform::kErrorFileNotFound;
}

platform::RegStatus MemoryRegistry::enum_subkey(platform::RegKey key, std::uint32_t index,
                                                std::u16string& name) {
    ++enum_calls_;
    auto it = open_.find(key);
    if (it == open_.end()) return platform::kErrorInvalidHandle;
    // Comes before the end check, so the injected status replaces "no more items" too. With a
    // start index of 2, indexes 0 and 1 are answered normally and everything from 2 on fails.
    if (enum_failure_after && index >= enum_failure_after->first) return enum_failure_after->second;
    if (index >= it->second->subkeys.size()) return platform::kErrorNoMoreItems;
    // Fails this index alone: with three subkeys and 1 in the set, 0 and 2 still give names and 3
    // ends the enumeration.
    if (failing_enum_indexes.count(index) != 0) return platform::kErrorAccessDenied;
    name = it->second->subkeys[index].first;
    return platform::kRegOk;
}

platform::RegStatus MemoryRegistry::subkey_count(platform::RegKey key, std::uint32_t& count) {
    auto it = open_.find(key);
    if (it == open_.end()) return platform::kErrorInvalidHandle;
    if (subkey_count_error) return *subkey_count_error;
    count = static_cast<std::uint32_t>(it->second->subkeys.size());
    return platform::kRegOk;
}

platform::RegStatus MemoryRegistry::value_count(platform::RegKey key, std::uint32_t& count) {
    auto it = open_.find(key);
    if (it == open_.end()) return platform::kErrorInvalidHandle;
    count = static_cast<std::uint32_t>(it->second->values.size());
    return platform::kRegOk;
}

platform::RegStatus MemoryRegistry::query_value(platform::RegKey key, std::string_view value_name,
                                                std::uint32_t& type, std::uint8_t* data,
                                                std::uint32_t& size) {
    ++query_calls_;
    auto it = open_.find(key);
    if (it == open_.end()) return 6;
    // Value names are matched exactly, letter case included, unlike subkey names.
    auto value = it->second->values.find(std::string(value_name));
    if (value == it->second->values.end()) return platform::kErrorFileNotFound;
    type = value->second.type;
    const auto needed = static_cast<std::uint32_t>(value->second.data.size());
    // `size` is the buffer's capacity on entry and the value's size on return. A 10-byte value
    // with a size of 4 sets size to 10, copies nothing and asks for more room; the type is already
    // filled in.
    if (needed > size) {
        size = needed;
        return platform::kErrorMoreData;
    }
    // An empty value skips the copy, since memcpy must not be given a null pointer even for zero
    // bytes.
    if (needed > 0) std::memcpy(data, value->second.data.data(), needed);
    size = needed;
    return platform::kRegOk;
}

void MemoryRegistry::close_key(platform::RegKey key) {
    open_.erase(key);
}

platform::RegStatus MemoryRegistry::open_key_for_write(platform::RootKey root,
                                                       std::string_view path,
                                                       platform::RegKey& out) {
    Key* k = lookup(root == platform::RootKey::LocalMachine ? machine_ : user_, path);
    if (k == nullptr) return platform::kErrorFileNotFound;
    // Write refusal shows here and in create_key; set_value checks neither flag on a handle
    // already given out.
    if (k->deny_open || k->deny_write) return platform::kErrorAccessDenied;
    out = register_open(k);
    return platform::kRegOk;
}

// Like Windows: a key that still has subkeys cannot be deleted alone, and a deleted key that is
// still open elsewhere would dangle, so tests must not hold one.
platform::RegStatus MemoryRegistry::erase_subkey(platform::RegKey parent, std::string_view name,
                                                 bool whole_tree) {
    auto it = open_.find(parent);
    if (it == open_.end()) return 6;
    if (name.empty()) return 87;  // ERROR_INVALID_PARAMETER
    Key& from = *it->second;
    // The flag sits on the parent and is tested before the search, so even a missing subkey
    // reports access denied.
    if (whole_tree && from.deny_delete_tree) return platform::kErrorAccessDenied;
    const std::u16string wanted = u16(name);
    for (auto sub = from.subkeys.begin(); sub != from.subkeys.end(); ++sub) {
        if (!same_name(sub->first, wanted)) continue;
        if (!whole_tree && !sub->second.subkeys.empty()) return platform::kErrorAccessDenied;
        // Takes everything below along and shifts later siblings down one index. The iterator is
        // invalid afterwards, hence the immediate return.
        from.subkeys.erase(sub);
        return platform::kRegOk;
    }
    return platform::kErrorFileNotFound;
}

platform::RegStatus MemoryRegistry::delete_tree(platform::RegKey parent, std::string_view name) {
    return erase_subkey(parent, name, true);
}

platform::RegStatus MemoryRegistry::delete_key(platform::RegKey parent, std::string_view name) {
    return erase_subkey(parent, name, false);
}

platform::RegStatus MemoryRegistry::enum_value(platform::RegKey key, std::uint32_t index,
                                               std::u16string& name, std::uint32_t& type,
                                               std::vector<std::uint8_t>& data) {
    auto it = open_.find(key);
    if (it == open_.end()) return platform::kErrorInvalidHandle;
    // Must precede std::next, which may not step past the end. Values come in the map's name
    // order, not in the order they were set.
    if (index >= it->second->values.size()) return platform::kErrorNoMoreItems;
    auto value = std::next(it->second->values.begin(), index);
    name = u16(value->first);
    type = value->second.type;
    data = value->second.data;
    return platform::kRegOk;
}

platform::RegStatus MemoryRegistry::create_key(platform::RootKey root, std::string_view path,
                                               platform::RegKey& out, bool& created) {
    if (path.empty()) return 87;
    // Has to be asked before key runs, because key creates whatever is missing.
    created = find(root, path) == nullptr;
    Key& k = key(root, path);
    // A key made just now has neither flag set, so only one that existed before can be refused.
    if (k.deny_open || k.deny_write) return platform::kErrorAccessDenied;
    out = register_open(&k);
    return platform::kRegOk;
}

platform::RegStatus MemoryRegistry::create_subkey(platform::RegKey parent, std::u16string_view name,
                                                  platform::RegKey& out, bool& created) {
    auto it = open_.find(parent);
    if (it == open_.end()) return platform::kErrorInvalidHandle;
    if (name.empty()) return 87;
    for (auto& [sub_name, sub] : it->second->subkeys) {
        if (same_name(sub_name, name)) {
            // An existing subkey is opened as it is, without a look at its deny flags.
            created = false;
            out = register_open(&sub);
            return platform::kRegOk;
        }
    }
    created = true;
    // Named after it is made: built from a temporary string, GCC 12 at -O3 sees an
    // uninitialised read in the move that is not there.
    auto& made = it->second->subkeys.emplace_back(std::u16string(), Key{});
    made.first.assign(name.begin(), name.end());
    out = register_open(&made.second);
    return platform::kRegOk;
}

platform::RegStatus MemoryRegistry::set_value(platform::RegKey key, std::u16string_view name,
                                              std::uint32_t type,
                                              const std::vector<std::uint8_t>& data) {
    auto it = open_.find(key);
    if (it == open_.end()) return platform::kErrorInvalidHandle;
    // The count covers successful calls on all keys together: with a limit of 2, two calls succeed
    // and the third and later ones are denied, as failures do not advance it.
    if (set_value_failure_after && set_values_ >= *set_value_failure_after) {
        return platform::kErrorAccessDenied;
    }
    ++set_values_;
    // Replaces the type and data of a value that already has this name.
    it->second->values[text::utf16_to_utf8_lossy(name)] = MemoryValue{type, data};
    return platform::kRegOk;
}

}  // namespace tw::testing
