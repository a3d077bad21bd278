/*
 * Bounds socket waits, paces request bodies and formats the date header. BodyPace gives an
 * absolute deadline, until turns a deadline into a remaining wait, and wait_ready passes its wait
 * to poll through poll_millis.
 */
#include "routes/server/wire.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace quoravin::routes::server {

// A negative timeout becomes 0, since poll would take it as no limit; the cap of 2^30 ms fits an
// int.
int poll_millis(std::chrono::milliseconds timeout) {
    return static_cast<int>(std::clamp<long long>(timeout.count(), 0, 1LL << 30));
}

bool wait_ready(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    for (;;) {
        int n = ::poll(&entry, 1, poll_millis(timeout));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true;
    }
}

// With a rate of 1000, 2500 bytes received allow the grace plus 2 s.
std::chrono::steady_clock::time_point BodyPace::deadline(std::uint64_t received) {
    if (!start_) start_ = std::chrono::steady_clock::now();
    // A rate of zero asks for no pace beyond the grace.
    auto seconds = rate_ == 0 ? 0 : std::min<std::uint64_t>(received / rate_, 1ULL << 32);
    return *start_ + grace_ + std::chrono::seconds(seconds);
}

std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline,
                                std::chrono::milliseconds timeout) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of polling with 0.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), timeout);
}

// The view points into this thread's buffer, which a call in a later second overwrites.
std::string_view http_date() {
    thread_local std::time_t cached_second = 0;
    thread_local char text[64] = {};
    std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        std::tm parts{};
        gmtime_r(&now, &parts);
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        cached_second = now;
    }
    return text;
}

}  // namespace quoravin::routes::server
