/*
 * Exercises a running server over real loopback sockets to show that a connection turned away by
 * the screening handler receives that handler's reply, whatever it sent, and that neither other
 * handler runs. `Served` runs the server on its own thread, while `exchange` acts as the client
 * and returns the raw bytes it got back. An atomic flag switches the screening off, so the same
 * server then shows the normal path.
 */
#include "lambda_runtime/connection.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace quoravin::lambda_runtime {
namespace {

// Serves `handlers` on a loopback port until the test ends.
class Served {
  public:
    // Port 0 lets the kernel pick a free port. The listener exists before the thread starts, so
    // `exchange` can ask for its port as soon as the constructor returns.
    explicit Served(Handlers handlers) : listener_(listen_on("127.0.0.1:0")) {
        thread_ = std::thread([this, handlers = std::move(handlers)] {
            serve(listener_, Limits{64 * 1024, 1024 * 1024, 0}, handlers, 8);
        });
    }
    ~Served() {
        // Ends the accept loop.
        ::shutdown(listener_, SHUT_RDWR);
        // Joined before the close, so that `serve` cannot go on using a descriptor number that has
        // been closed or reused.
        thread_.join();
        ::close(listener_);
    }

    // Everything the server sends on one connection that sends `request` and then waits.
    std::string exchange(const std::string& request) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_of(listener_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // If the server keeps the connection open, `recv` fails after ten seconds and the test
        // reports a difference instead of hanging.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string received;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            write_all(fd, request)) {
            char chunk[4096];
            ssize_t got = 0;
            while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
                received.append(chunk, static_cast<std::size_t>(got));
            }
        }
        ::close(fd);
        return received;
    }

  private:
    int listener_;
    std::thread thread_;
};

TEST(RuntimeConnection, AScreenedOutConnectionGetsItsRefusalAndNothingElse) {
    std::atomic<int> handled{0};
    std::atomic<bool> admit{false};
    // Declared after the atomics its handlers capture by reference, so its thread is joined before
    // they are destroyed. Both reply handlers add to `handled`, so a count of 0 rules out both.
    Served served(Handlers{[&](const Request&) {
                               ++handled;
                               return Reply{202, {}, "handled"};
                           },
                           [&](int status, const std::optional<Request>&) {
                               ++handled;
                               return Reply{status, {}, "rejected"};
                           },
                           [&](int) -> std::optional<Reply> {
                               if (admit) return std::nullopt;
                               return Reply{403, {}, "refused"};
                           }});
    const std::string forged =
        "POST /2018-06-01/runtime/invocation/x/response HTTP/1.1\r\n"
        "Content-Length: 6\r\n\r\nforged";
    const std::string refused =
        "HTTP/1.1 403 Forbidden\r\nContent-Length: 7\r\nConnection: close\r\n\r\nrefused";
    // The second head lacks its final newline, and the third announces 99999999 bytes against a
    // bound of 1048576.
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"a request with a body", forged},
        {"an unfinished head", "GET /2018-06-01/runtime/invocation/next HTTP/1.1\r\n\r"},
        {"a body past the bound",
         "POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n" + std::string(64 * 1024, 'x')},
        {"nothing at all", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(served.exchange(c.request), refused);
        // A peer that sends no head is answered after a moment, not held.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    }
    EXPECT_EQ(handled, 0);
    admit = true;
    // `Connection: close` makes the server end the connection, which is what lets `exchange`
    // return before its receive timeout.
    EXPECT_EQ(served.exchange("POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx"),
              "HTTP/1.1 202 Accepted\r\nContent-Length: 7\r\nConnection: close\r\n\r\nhandled");
    EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace quoravin::lambda_runtime
