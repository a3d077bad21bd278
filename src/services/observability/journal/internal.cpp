/*
 * Low-level helpers for the journal: futex calls, waits on atomic counters, and file steps that
 * refuse symbolic links. The waits take no lock and poll until other threads have moved the
 * counter. The file steps throw an AwsError or return an empty optional on failure, except the
 * cut, which ignores it.
 */
#include "services/observability/journal/internal.hpp"

#include <fcntl.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "models/error.hpp"

namespace quoravin::services::observability::journal {

namespace fs = std::filesystem;

namespace {

int futex_call(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value,
               const timespec* timeout) {
    // The kernel reads a plain 32-bit word at this address, so the atomic must add nothing to it.
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return static_cast<int>(::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
                                      operation | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0));
}

}  // namespace

int futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) {
    return futex_call(word, operation, value, nullptr);
}

int futex_wait_for(std::atomic<std::uint32_t>& word, std::uint32_t value,
                   std::chrono::nanoseconds timeout) {
    // A timespec wants whole seconds and a remainder below one second: 1.5 s becomes 1 and
    // 500'000'000.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>((timeout - seconds).count())};
    return futex_call(word, FUTEX_WAIT, value, &wait);
}

namespace {

// A short wait, then the processor given up on each look.
void look_again(int looks) {
    // Pausing keeps a short wait quick; past 256 looks, yielding lets the awaited thread run if it
    // shares this processor.
    if (looks < 256) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        ::sched_yield();
    }
}

}  // namespace

void await_all_written(const std::atomic<std::uint64_t>& written, std::uint64_t reserved) {
    for (int looks = 0; written.load() < reserved; ++looks) look_again(looks);
}

void await_none(const std::atomic<int>& count) {
    for (int looks = 0; count.load() > 0; ++looks) look_again(looks);
}

AwsError storage_failure() { return AwsError::internal("Audit journal storage failure"); }

std::shared_ptr<spdlog::logger> logger() {
    // `get` returns null when no logger of that name is registered.
    auto log = spdlog::get("quoravin");
    return log ? log : spdlog::default_logger();
}

void safe(const fs::path& path) {
    // Made absolute first, so that the walk reaches every ancestor up to the root.
    fs::path current = path.is_absolute() ? path : fs::absolute(path);
    while (true) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            throw AwsError::internal("Symlinked audit storage is forbidden");
        }
        // The root is its own parent, so without this stop the loop would not end.
        if (!current.has_relative_path()) break;
        current = current.parent_path();
    }
}

int open_file(const fs::path& path, bool create_new) {
    // O_NOFOLLOW guards only the last component; links among the ancestors are for `safe` to find.
    // The caller owns the returned descriptor.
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

void cut_zeros(int fd, std::uint64_t length) {
    const auto size = file_length(fd);
    // The size test matters because ftruncate would lengthen a shorter file.
    if (size && *size > length) (void)::ftruncate(fd, static_cast<off_t>(length));
}

std::optional<std::uint64_t> segment_number(const std::string& stem) {
    std::string_view digits = stem;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so nothing wraps: after 1844674407370955161 a 5 still fits,
        // giving UINT64_MAX, and a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace quoravin::services::observability::journal
