// Wakeup: tells a thread that waits in poll(2) to stop, once. Owned by whoever stops the loop;
// signal() and signalled() may be called from any thread.
#pragma once

#include "clients/unique_fd.hpp"

namespace quoravin::clients::net {

// Errors that say a socket itself cannot be used any more; any other error of a listener's socket
// concerns one connection or datagram.
bool socket_unusable(int error);

class Wakeup {
  public:
    Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void signal() const;
    bool signalled() const;
    // Waits until `fd` polls readable (true) or this is signalled (false).
    bool wait_readable(int fd) const;
    // Polls readable once signalled.
    int fd() const { return fd_.get(); }

  private:
    clients::UniqueFd fd_;
};

}  // namespace quoravin::clients::net
