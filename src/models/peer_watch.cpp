/*
 * Remembers one watched socket per thread and polls it on demand for a hang-up.
 */
#include "models/peer_watch.hpp"

#include <poll.h>

namespace quoravin::models::peer_watch {

namespace {
thread_local int watched = -1;
}

Scope::Scope(int fd) : previous_(watched) { watched = fd; }

// Restoring the previous socket lets scopes nest.
Scope::~Scope() { watched = previous_; }

bool gone() {
    if (watched < 0) return false;
    pollfd entry{watched, POLLRDHUP, 0};
    // The zero timeout never waits; no event, or a failed poll, counts as not gone.
    if (::poll(&entry, 1, 0) <= 0) return false;
    return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace quoravin::models::peer_watch
