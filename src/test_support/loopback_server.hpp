// LoopbackServer: a listener on a free loopback port whose accepted connections each get the
// test's behaviour on a thread of their own, for the tests of HTTP clients that script what the
// peer does byte by byte; SerialServer, which serves them one at a time on one thread; and the
// reads and writes such behaviours are made of. Owned by one test; closing a LoopbackServer ends
// the connections behaviours hold.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clients/unique_fd.hpp"
#include "models/aws/text.hpp"

namespace quoravin::test_support {

// Opens into `fd` a TCP socket listening on a free port of 127.0.0.1 with room for `backlog`
// waiting connections, and answers the port; a test failure when it cannot bind or listen.
inline std::uint16_t listen_on_loopback(clients::UniqueFd& fd, int backlog) {
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The listening socket of a loopback server: a free port of 127.0.0.1, accepted from until
// `stop`, which also wakes an accept in progress.
class LoopbackListener {
  public:
    explicit LoopbackListener(int backlog) : port_(listen_on_loopback(fd_, backlog)) {}

    // The next connection, or -1 once the listener is stopped or failed.
    int accept() {
        const int client = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0 || stopping_) {
            if (client >= 0) ::close(client);
            return -1;
        }
        return client;
    }
    void stop() {
        stopping_ = true;
        ::shutdown(fd_.get(), SHUT_RDWR);
    }
    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

  private:
    clients::UniqueFd fd_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
};

class LoopbackServer {
  public:
    using Behaviour = std::function<void(int fd)>;

    explicit LoopbackServer(Behaviour behave) : behave_(std::move(behave)) {
        accepter_ = std::thread([this] {
            while (true) {
                const int client = listener_.accept();
                if (client < 0) return;
                ++accepted_;
                {
                    std::lock_guard lock(clients_mutex_);
                    clients_.push_back(client);
                }
                workers_.emplace_back([this, client] {
                    behave_(client);
                    ::shutdown(client, SHUT_RDWR);
                });
            }
        });
    }
    ~LoopbackServer() {
        listener_.stop();
        accepter_.join();
        {
            // Ends the connections that behaviours hold open.
            std::lock_guard lock(clients_mutex_);
            for (int client : clients_) ::shutdown(client, SHUT_RDWR);
        }
        for (auto& worker : workers_) worker.join();
        for (int client : clients_) ::close(client);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Refuses further connections, as a peer that is gone; the open ones stay.
    void stop_listening() { listener_.stop(); }
    std::uint16_t port() const { return listener_.port(); }
    int accepted() const { return accepted_; }
    std::string url(std::string_view path = "/") const { return listener_.url(path); }

  private:
    Behaviour behave_;
    LoopbackListener listener_{64};
    std::atomic<int> accepted_{0};
    std::thread accepter_;
    std::vector<std::thread> workers_;
    std::mutex clients_mutex_;
    std::vector<int> clients_;
};

// Hands each accepted connection, one at a time on the server's own thread, to `serve`, and
// closes it when `serve` returns. Declared after whatever `serve` uses, so that it stops first.
class SerialServer {
  public:
    using Serve = std::function<void(int fd)>;

    SerialServer(int backlog, Serve serve) : serve_(std::move(serve)), listener_(backlog) {
        thread_ = std::thread([this] {
            while (true) {
                clients::UniqueFd client(listener_.accept());
                if (!client) return;
                serve_(client.get());
            }
        });
    }
    ~SerialServer() {
        listener_.stop();
        thread_.join();
    }
    SerialServer(const SerialServer&) = delete;
    SerialServer& operator=(const SerialServer&) = delete;

    std::string url(std::string_view path = "") const { return listener_.url(path); }

  private:
    Serve serve_;
    LoopbackListener listener_;
    std::thread thread_;
};

struct Received {
    std::string head;  // request line and header lines, up to the blank line
    std::string body;
};

// Reads one request and its Content-Length body from `pending` and the connection; nothing when
// the peer went away first.
inline std::optional<Received> read_request(int fd, std::string& pending) {
    char buffer[65536];
    while (pending.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    const auto head_end = pending.find("\r\n\r\n") + 4;
    std::size_t length = 0;
    // Header names are case-insensitive: clients send "content-length" as well.
    const auto head = models::aws::lower(std::string_view(pending).substr(0, head_end));
    const auto at = head.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
    while (pending.size() < head_end + length) {
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    Received received{pending.substr(0, head_end), pending.substr(head_end, length)};
    pending.erase(0, head_end + length);
    return received;
}

inline void send_text(int fd, std::string_view text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const auto wrote = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) return;
        sent += static_cast<std::size_t>(wrote);
    }
}

// Holds a connection open until the client ends it (or 10 s).
inline void hold(int fd) {
    char byte;
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
}

}  // namespace quoravin::test_support
