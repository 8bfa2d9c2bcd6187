// Registry value decoding: any type and bytes, through the same reads the scan makes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "inventory/registry_value.h"
#include "memory_registry.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    if (size == 0) return 0;
    inventory::RawValue raw;
    // The first byte gives a type from 0 to 13, and the rest is the value's data, empty for a
    // one-byte input.
    raw.type = data[0] % 14;
    raw.data.assign(data + 1, data + size);
    if (auto text = inventory::decode_text(raw)) {
        // Always well-formed UTF-8, never ending in a NUL.
        if (!text::utf8_to_utf16(*text)) std::abort();
        if (!text->empty() && text->back() == '\0') std::abort();
    }
    if (auto number = inventory::decode_number(raw)) {
        // A number may come only from exactly four bytes, whatever the type.
        if (raw.data.size() != 4) std::abort();
    }

    testing::MemoryRegistry registry;
    const char* path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\X";
    registry.key(platform::RootKey::LocalMachine, path).values["V"] =
        testing::MemoryRegistry::raw(raw.type, raw.data);
    platform::UniqueRegKey key(registry);
    // The key was created just above, so failing to open it is an error of the code under test or
    // its double.
    if (key.open(platform::RootKey::LocalMachine, path) != platform::kRegOk) std::abort();
    auto read = inventory::read_raw_value(registry, key.get(), "V");
    // The read may yield nothing, but data it does return must match the stored bytes.
    if (read && read->data != raw.data) std::abort();
    return 0;
}
