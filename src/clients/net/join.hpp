// join: joins two connected stream sockets into one pipe, both ways, as a relay does; shared by
// the server's task ports and the task relay program (which links it alone, statically), so it
// needs nothing but the C library. ConnectionSlots bounds how many joins run at once. Both are
// safe to use from many threads; one join owns its two sockets' I/O while it runs.
#pragma once

#include <netinet/in.h>
#include <sys/un.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quoravin::clients::net {

// Copies bytes both ways between the connected stream sockets `a` and `b` until both directions
// have ended, on the calling thread. When one side's input ends, the other side's output is shut
// down, so its peer sees the end while the other direction goes on (half-closes are kept). A
// failed read or write ends both directions. Makes both sockets non-blocking and closes neither.
// Another thread cuts a join by shutdown(SHUT_RDWR) of both sockets.
void join(int a, int b);

// A TCP connection to the IPv4 `address` (in network byte order) at `port`, with TCP_NODELAY, or
// -1 when it cannot be made.
int dial_tcp(in_addr address, std::uint16_t port);
// A connection to the Unix stream socket at `address`, or -1 when it cannot be made.
int dial_unix(const sockaddr_un& address);

// A count of connections served at once, up to a bound.
class ConnectionSlots {
  public:
    explicit ConnectionSlots(std::size_t most) : most_(most) {}
    // Takes a slot: false, and nothing taken, when all are in use.
    bool take();
    // Gives back a slot that take() gave.
    void give();
    std::size_t in_use() const { return used_.load(); }

  private:
    std::size_t most_;
    std::atomic<std::size_t> used_{0};
};

}  // namespace quoravin::clients::net
