// LoopbackServer: a listener on a free loopback port whose accepted connections each get the
// test's behaviour on a thread of their own, for the tests of HTTP clients that script what the
// peer does byte by byte. Owned by one test; closing it ends the connections behaviours hold.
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
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clients/unique_fd.hpp"

namespace quoravin::test_support {

class LoopbackServer {
  public:
    using Behaviour = std::function<void(int fd)>;

    explicit LoopbackServer(Behaviour behave) : behave_(std::move(behave)) {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(fd_.get(), 64);
        accepter_ = std::thread([this] {
            while (true) {
                const int client = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0 || stopping_) {
                    if (client >= 0) ::close(client);
                    return;
                }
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
        stopping_ = true;
        ::shutdown(fd_.get(), SHUT_RDWR);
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
    void stop_listening() {
        stopping_ = true;
        ::shutdown(fd_.get(), SHUT_RDWR);
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

  private:
    Behaviour behave_;
    clients::UniqueFd fd_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread accepter_;
    std::vector<std::thread> workers_;
    std::mutex clients_mutex_;
    std::vector<int> clients_;
};

}  // namespace quoravin::test_support
