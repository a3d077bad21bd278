// Positioned reads for the object stores' files.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quoravin::clients::objects {

// Reads up to `size` bytes at `offset` into `data`, going on after short and interrupted reads;
// fewer only at the end of the file. Nothing when a read fails, with errno as it left it.
inline std::optional<std::size_t> pread_up_to(int fd, char* data, std::size_t size,
                                              std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace quoravin::clients::objects
