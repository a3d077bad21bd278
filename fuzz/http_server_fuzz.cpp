// Sends arbitrary bytes to a running HTTP server (with the serving router behind it) over a
// fresh loopback connection and reads until the server closes: no crash, no hang, and the server
// keeps answering the health route afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "main/serving_router.hpp"
#include "routes/server/http_server.hpp"

namespace {

using namespace quoravin;

struct Fixture {
    Fixture() {
        routes::server::ServerLimits limits;
        limits.header_limit = 8 * 1024;
        limits.idle_timeout = std::chrono::milliseconds(200);
        limits.io_timeout = std::chrono::milliseconds(200);
        auto router = std::make_shared<const routes::server::Router>(
            serving_router(std::make_shared<Assembly>(), {}, [] { return std::string("fuzz"); }));
        server = std::make_unique<routes::server::HttpServer>(
            routes::server::TcpListener::bind("127.0.0.1:0"), router, limits);
        auto address = server->local_address();
        port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
        std::thread([this] { server->serve(); }).detach();
    }

    // Sends the bytes, half-closes, and returns everything the server wrote back.
    std::string exchange(const std::uint8_t* data, std::size_t size) const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (size > 0) ::send(fd, data, size, MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            char chunk[4096];
            for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, n);
        }
        ::close(fd);
        return reply;
    }

    std::unique_ptr<routes::server::HttpServer> server;
    std::uint16_t port = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    fixture.exchange(data, size);
    static const std::string probe = "GET /_quoravin/health HTTP/1.1\r\nHost: a\r\n\r\n";
    auto health = fixture.exchange(reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size());
    if (health.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) std::abort();
    return 0;
}
