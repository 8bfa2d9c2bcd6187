// Program ids: parsing never fails loudly, and what parses puts the id back together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "inventory/program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string id(reinterpret_cast<const char*>(data), size);
    auto parsed = tw::inventory::parse_program_id(id);
    if (!parsed) return 0;
    const auto& path = parsed.value();
    if (path.subkey_name.find('\\') != std::string::npos) std::abort();
    const std::string hive = id.substr(0, id.find('\\'));
    if (hive + "\\" + path.parent_path + "\\" + path.subkey_name != id) std::abort();
    return 0;
}
