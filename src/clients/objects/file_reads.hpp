// Positioned reads for the object stores' files, and the walk of their directories. Free
// functions over descriptors the caller owns; no state of their own.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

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

// Calls `visit` with each name of the open directory `dir` (but "." and "..") until it answers
// false, then closes `dir`. 0, or the errno of a failed read of the directory.
template <class Visit>
int visit_entries(DIR* dir, Visit&& visit) {
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) return errno;
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && !visit(name)) return 0;
    }
}

}  // namespace quoravin::clients::objects
