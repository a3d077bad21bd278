/*
 * Fills a buffer with random bytes from `getrandom` and builds version-4 UUIDs from them.
 */
#include "clients/catalog/os_random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "models/uuid.hpp"

namespace quoravin::clients::catalog {

bool os_random(std::span<unsigned char> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // `getrandom` may give fewer bytes than asked when more than 256 are wanted, so the loop
        // asks for the rest.
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::string> random_uuid() {
    models::uuid::Bytes bytes{};
    if (!os_random(bytes)) return std::nullopt;
    return models::uuid::v4(bytes);
}

}  // namespace quoravin::clients::catalog
