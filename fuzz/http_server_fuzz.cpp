// Sends arbitrary bytes to a running HTTP server over a fresh loopback connection and reads until
// the server closes: no crash, no hang, and the server keeps answering the health route
// afterwards. The first byte steers: when odd, the rest is sent after the HTTP/2 connection
// preface, so that the HTTP/2 side is explored as well as HTTP/1.1; when its second bit is set,
// the client keeps its side open, so that the server's deadlines (an unfinished request head,
// body or HTTP/2 header block) must end the exchange. The dictionary beside this file leads the
// fuzzer to framing headers and transfer codings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "routes/server/http2.hpp"
#include "routes/server/http_server.hpp"
#include "test_support/served.hpp"

namespace {

using namespace quoravin;

struct Fixture {
    Fixture() {
        routes::server::ServerLimits limits;
        limits.header_limit = 8 * 1024;
        limits.idle_timeout = std::chrono::milliseconds(200);
        limits.io_timeout = std::chrono::milliseconds(200);
        limits.head_timeout = std::chrono::milliseconds(100);
        limits.body_grace = std::chrono::milliseconds(100);
        limits.min_body_rate = 1 << 20;
        // Bodies are read as the gateway reads them: whole, under a limit.
        routes::server::Router routes;
        routes.route("/_quoravin/health",
                     [](routes::server::HttpRequest&) { return test_support::text(200, "ok"); });
        routes.fallback([](routes::server::HttpRequest& request) {
            return test_support::text(200, std::to_string(request.body->read_all(1 << 20).size()));
        });
        auto router = std::make_shared<const routes::server::Router>(std::move(routes));
        server = std::make_unique<routes::server::HttpServer>(
            clients::net::TcpListener::bind("127.0.0.1:0"), router, limits);
        auto address = server->local_address();
        port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
        std::thread([this] { server->serve(); }).detach();
    }

    // Sends the bytes, half-closes, and returns everything the server wrote back; nothing when no
    // connection could be made (the host ran out of ports under the fuzzer's pace).
    std::optional<std::string> exchange(const std::uint8_t* data, std::size_t size,
                                        bool keep_open = false) const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (size > 0) ::send(fd, data, size, MSG_NOSIGNAL);
        if (!keep_open) ::shutdown(fd, SHUT_WR);
        char chunk[4096];
        // libFuzzer's timer signal interrupts waits: those are resumed.
        for (;;) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                reply.append(chunk, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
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
    const bool keep_open = size > 0 && (data[0] & 2) != 0;
    if (size > 0 && (data[0] & 1) != 0) {
        std::string input(routes::server::http2_preface);
        input.append(reinterpret_cast<const char*>(data) + 1, size - 1);
        fixture.exchange(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(),
                         keep_open);
    } else {
        fixture.exchange(data, size, keep_open);
    }
    static const std::string probe = "GET /_quoravin/health HTTP/1.1\r\nHost: a\r\n\r\n";
    auto health =
        fixture.exchange(reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size());
    if (health && health->rfind("HTTP/1.1 200 OK\r\n", 0) != 0) {
        std::fprintf(stderr, "the health route answered %zu bytes: %s\n", health->size(),
                     health->c_str());
        std::abort();
    }
    return 0;
}
