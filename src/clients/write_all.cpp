/*
 * Repeats write(2) from the first unsent byte until nothing is left or a write fails.
 */
#include "clients/write_all.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quoravin::clients {

bool write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        // EINTR means that no byte was taken yet.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace quoravin::clients
