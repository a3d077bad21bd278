// Listeners: what the HTTP server accepts connections from. A bound, listening TCP socket is one
// kind; the HTTPS listener, which hands over connections whose TLS handshake is done, is the
// other. Owned by whoever serves on it (moved into the server); the accept side is used by one
// thread only.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "clients/net/transport.hpp"
#include "clients/unique_fd.hpp"

namespace quoravin::clients::net {

// Binding failed; what() is the cause alone ("Address already in use", "could not resolve to any
// address"), so that callers can put their own context in front.
class BindError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One accepted connection, or why none was taken.
struct Accepted {
    std::unique_ptr<Transport> transport;  // null when none was taken
    PeerAddress peer;
    int error = 0;  // errno of a failed accept; EAGAIN when nothing was waiting
};

class Listener {
  public:
    virtual ~Listener() = default;
    // The bound address as text ("127.0.0.1:4566", "[::1]:4566").
    virtual std::string local_address() const = 0;
    // A descriptor that polls readable when accept() may have a connection.
    virtual int ready_handle() const = 0;
    // Takes the next connection without waiting.
    virtual Accepted accept() = 0;
    // Stops taking connections; those not yet taken are refused.
    virtual void close() = 0;
};

class TcpListener final : public Listener {
  public:
    // Resolves `address` ("host:port", "[v6]:port"; a host name is looked up) and binds the
    // first of its addresses that binds; when none binds, the last error counts. Throws BindError.
    static TcpListener bind(std::string_view address);

    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener() override;

    // Stops listening; connections still in the backlog are refused.
    void close() override;

    std::string local_address() const override;
    std::uint16_t port() const;
    // The non-blocking listening descriptor.
    int native_handle() const { return fd_; }
    int ready_handle() const override { return fd_; }
    // Accepts a plain TCP connection (non-blocking, close-on-exec, no Nagle delay).
    Accepted accept() override;

  private:
    explicit TcpListener(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A bound UDP socket (non-blocking, close-on-exec), for the DNS server.
class UdpSocket {
  public:
    // Resolves and binds as TcpListener::bind does. Throws BindError.
    static UdpSocket bind(std::string_view address);

    int fd() const { return fd_.get(); }
    std::string local_address() const;

  private:
    explicit UdpSocket(clients::UniqueFd fd) : fd_(std::move(fd)) {}
    clients::UniqueFd fd_;
};

// The address of an accepted socket's peer.
PeerAddress peer_address(const sockaddr_storage& storage);

}  // namespace quoravin::clients::net
