// A bound, listening TCP socket: what the HTTP server accepts connections from. Owned by whoever
// serves on it (moved into the server); the accept side is used by one thread only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quoravin::routes::server {

// Binding failed; what() is the cause alone ("Address already in use", "could not resolve to any
// address"), so that callers can put their own context in front.
class BindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TcpListener {
public:
    // Resolves `address` ("host:port", "[v6]:port"; a host name is looked up) and binds the
    // first of its addresses that binds; when none binds, the last error counts. Throws BindError.
    static TcpListener bind(std::string_view address);

    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    // Stops listening; connections still in the backlog are refused.
    void close();

    // The bound address as text ("127.0.0.1:4566", "[::1]:4566") and its port.
    std::string local_address() const;
    std::uint16_t port() const;
    // The non-blocking listening descriptor; the server polls and accepts on it.
    int native_handle() const { return fd_; }

private:
    explicit TcpListener(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace quoravin::routes::server
