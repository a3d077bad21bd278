// RawClient: a blocking loopback HTTP client socket for server tests, so that a test controls
// every byte it sends and sees every byte it gets (reads give up after five seconds). Owned by
// one test thread.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace quoravin::test_support {

// A raw client socket, so that tests control every byte and see every byte.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port, bool connect_now = true) : port_(port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (connect_now) connect();
    }
    ~RawClient() { ::close(fd_); }

    void connect() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    // Bounds the socket's receive buffer (before connect()), so that a client that does not read
    // soon fills what the server may send.
    void receive_buffer(int bytes) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    bool connected() const { return connected_; }
    void send(std::string_view bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Reads and consumes one head, through its blank line (everything read when the peer
    // closes or the timeout passes first).
    std::string read_head() {
        while (received_.find("\r\n\r\n") == std::string::npos && read_more()) {
        }
        auto end = received_.find("\r\n\r\n");
        return take(end == std::string::npos ? received_.size() : end + 4);
    }
    // Reads and consumes one whole response framed by its content-length.
    std::string read_response() {
        auto head = read_head();
        std::size_t length = 0;
        if (auto at = head.find("content-length: "); at != std::string::npos) {
            length = std::stoul(head.substr(at + 16));
        }
        while (received_.size() < length && read_more()) {
        }
        return head + take(std::min(received_.size(), length));
    }
    // True when the peer closed the connection (read returns 0 or a reset).
    bool closed_by_peer() {
        while (read_more()) {
        }
        return eof_;
    }
    const std::string& received() const { return received_; }
    // Waits for more bytes; false once the peer closed.
    bool read_more() {
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            received_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        eof_ = n == 0 || errno == ECONNRESET;
        return false;
    }
  private:
    std::string take(std::size_t n) {
        auto out = received_.substr(0, n);
        received_.erase(0, n);
        return out;
    }

    std::uint16_t port_;
    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string received_;
};

}  // namespace quoravin::test_support
