#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/random.h"

namespace tw::platform {

Result<std::string> secure_random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Error{std::string("getrandom failed: ") + std::strerror(errno)};
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace tw::platform
