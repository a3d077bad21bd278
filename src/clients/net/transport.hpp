// The byte stream of one accepted connection: a plain TCP socket or a TLS session over one. The
// server drives it without blocking and waits on its descriptor itself. Owned by the connection's
// thread; only shutdown() of the descriptor may come from another thread.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quoravin::clients::net {

// The client's socket address.
struct PeerAddress {
    std::string ip;  // IPv4 dotted or the standard IPv6 text form
    std::uint16_t port = 0;
    bool secure = false;  // the connection arrived on the TLS listener
};

class Transport {
  public:
    // What one attempt achieved: bytes moved, or why none were.
    struct Io {
        enum class State { done, eof, want_read, want_write, failed };
        State state = State::done;
        std::size_t bytes = 0;
    };

    virtual ~Transport() = default;

    // The socket; polled by the server, shut down to cut the connection from another thread.
    virtual int fd() const = 0;
    // Reads what is available, up to `size` bytes, without waiting.
    virtual Io read(void* data, std::size_t size) = 0;
    // Writes what the socket takes of the pieces, in order, without waiting.
    virtual Io write(const iovec* pieces, int count) = 0;
    // True when bytes already received wait inside the transport (a poll of fd() would not show
    // them).
    virtual bool pending() const { return false; }
    // Tells the peer, as far as it goes without waiting, that nothing more will be sent.
    virtual void finish() {}
};

// A plain TCP connection; closes its socket when it goes.
class PlainTransport final : public Transport {
  public:
    explicit PlainTransport(int fd) : fd_(fd) {}
    PlainTransport(const PlainTransport&) = delete;
    PlainTransport& operator=(const PlainTransport&) = delete;
    ~PlainTransport() override;

    int fd() const override { return fd_; }
    // Gives up the socket without closing it.
    int release();
    Io read(void* data, std::size_t size) override;
    Io write(const iovec* pieces, int count) override;

  private:
    int fd_;
};

}  // namespace quoravin::clients::net
