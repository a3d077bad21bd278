// Served: an HTTP server on a free loopback port, serving on a thread of its own for one test,
// stopped when the object goes. Owned by one test; server() may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "routes/server/http_server.hpp"

namespace quoravin::test_support {

// A plain-text response.
inline routes::server::HttpResponse text(std::uint16_t status, std::string body) {
    routes::server::HttpResponse out;
    out.status = status;
    out.headers = {{"content-type", "text/plain"}};
    out.body = std::move(body);
    return out;
}

class Served {
  public:
    explicit Served(routes::server::Router router, routes::server::ServerLimits limits = {})
        : server_(clients::net::TcpListener::bind("127.0.0.1:0"),
                  std::make_shared<const routes::server::Router>(std::move(router)), limits) {
        auto colon = server_.local_address().rfind(':');
        port_ = static_cast<std::uint16_t>(std::stoi(server_.local_address().substr(colon + 1)));
        thread_ = std::thread([this] {
            server_.serve();
            finished_ = true;
        });
    }
    ~Served() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    routes::server::HttpServer& server() { return server_; }
    std::uint16_t port() const { return port_; }
    bool finished() const { return finished_; }
    void join() { thread_.join(); }

  private:
    routes::server::HttpServer server_;
    std::uint16_t port_ = 0;
    std::atomic<bool> finished_ = false;
    std::thread thread_;
};

}  // namespace quoravin::test_support
