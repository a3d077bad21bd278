/*
 * Stops a thread blocked in poll by raising an eventfd counter that nothing here reads back, so
 * one signal stays visible to later waits as well.
 */
#include "clients/net/wakeup.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace quoravin::clients::net {

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void Wakeup::signal() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

bool socket_unusable(int error) {
    return error == EBADF || error == ENOTSOCK || error == EINVAL || error == EFAULT;
}

bool Wakeup::wait_readable(int fd) const {
    pollfd entries[2] = {{fd, POLLIN, 0}, {fd_.get(), POLLIN, 0}};
    for (;;) {
        entries[0].revents = entries[1].revents = 0;
        int n = ::poll(entries, 2, -1);
        if (n < 0 && errno != EINTR) return false;
        // Checked before the caller's descriptor, so a stop wins when both are ready. After EINTR
        // both revents are still 0 and the loop polls again.
        if (entries[1].revents != 0) return false;
        if (entries[0].revents != 0) return true;
    }
}

bool Wakeup::signalled() const {
    pollfd entry{fd_.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

}  // namespace quoravin::clients::net
