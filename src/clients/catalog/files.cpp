#include "clients/catalog/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quoravin::clients::catalog {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

int FileDescriptor::release() { return std::exchange(fd_, -1); }

bool FileDescriptor::close() {
    if (fd_ < 0) return true;
    // Linux releases the descriptor even when close fails, so it is never retried.
    return ::close(std::exchange(fd_, -1)) == 0;
}

bool sync_data(int fd) {
    int rc;
    do {
        rc = ::fdatasync(fd);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool read_up_to(int fd, std::size_t limit, std::string& out) {
    // The first read is sized by the file where it tells (one byte more, to meet its end), so
    // that a small document does not pay for clearing a large buffer; later reads take 1 MiB.
    constexpr std::size_t largest = 1 << 20;
    std::size_t chunk = largest;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
        chunk = std::clamp<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 4096, largest);
    }
    const std::size_t start = out.size();
    while (out.size() - start < limit) {
        const std::size_t want = std::min(chunk, limit - (out.size() - start));
        const std::size_t before = out.size();
        out.resize(before + want);
        const ssize_t got = ::read(fd, out.data() + before, want);
        if (got < 0) {
            out.resize(before);
            if (errno == EINTR) continue;
            return false;
        }
        out.resize(before + static_cast<std::size_t>(got));
        if (got == 0) break;
        // A short read has most likely met the end: the read that confirms it stays small.
        chunk = static_cast<std::size_t>(got) < want ? 4096 : largest;
    }
    return true;
}

bool sync_directory(const std::filesystem::path& directory) {
    FileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle) return false;
    return ::fsync(handle.get()) == 0;
}

}  // namespace quoravin::clients::catalog
