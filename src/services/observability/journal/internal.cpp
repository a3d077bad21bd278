#include "services/observability/journal/internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "models/error.hpp"

namespace quoravin::services::observability::journal {

namespace fs = std::filesystem;

AwsError storage_failure() { return AwsError::internal("Audit journal storage failure"); }

std::shared_ptr<spdlog::logger> logger() {
    auto log = spdlog::get("quoravin");
    return log ? log : spdlog::default_logger();
}

void safe(const fs::path& path) {
    fs::path current = path.is_absolute() ? path : fs::absolute(path);
    while (true) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            throw AwsError::internal("Symlinked audit storage is forbidden");
        }
        if (!current.has_relative_path()) break;
        current = current.parent_path();
    }
}

int open_file(const fs::path& path, bool create_new) {
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (create_new ? O_EXCL : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) throw AwsError::internal("Symlinked audit storage is forbidden");
        throw storage_failure();
    }
    return fd;
}

std::optional<std::uint64_t> file_length(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::uint64_t> segment_number(const std::string& stem) {
    std::string_view digits = stem;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace quoravin::services::observability::journal
