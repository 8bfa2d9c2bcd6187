/*
 * Has the system's preferred random generator overwrite a zeroed string in place and returns it as
 * raw bytes, or an Error with the status in unsigned decimal.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/random.h"

namespace tw::platform {

Result<std::string> secure_random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                        static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        return Error{"BCryptGenRandom failed with status " +
                     std::to_string(static_cast<unsigned long>(status))};
    }
    return bytes;
}

}  // namespace tw::platform
