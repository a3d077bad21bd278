#include "services/ses/smtp.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

namespace quoravin::services::ses::smtp {
namespace {

using namespace std::chrono_literals;

class Client {
  public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~Client() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Everything until the peer closes, or the first reply line when `line_only`.
    std::string read(bool line_only) {
        std::string out;
        char chunk[256];
        while (!(line_only && out.ends_with("\r\n"))) {
            auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        return out;
    }
    void send(std::string_view text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

  private:
    int fd_ = -1;
};

std::uint16_t port_of(const clients::net::TcpListener& listener) { return listener.port(); }

TEST(SmtpAcceptLoop, AdmitsThirtyTwoSessionsAndTurnsTheNextAwayUntilOneEnds) {
    auto listener = clients::net::TcpListener::bind("127.0.0.1:0");
    // A session that greets with its region and lasts until the client closes.
    Session session = [](clients::UniqueFd connection, const std::string& region) {
        auto greeting = "220 " + region + "\r\n";
        ::send(connection.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL);
        char sink[64];
        while (::recv(connection.get(), sink, sizeof sink, 0) > 0) {
        }
    };
    clients::net::Wakeup stop;
    std::optional<std::string> outcome = "still running";
    std::thread serving([&] { outcome = serve_smtp(listener, session, "eu-west-1", stop); });

    std::vector<std::unique_ptr<Client>> sessions;
    for (int i = 0; i < 32; ++i) {
        sessions.push_back(std::make_unique<Client>(port_of(listener)));
        ASSERT_EQ(sessions.back()->read(true), "220 eu-west-1\r\n") << i;
    }
    {
        Client surplus(port_of(listener));
        EXPECT_EQ(surplus.read(false), "421 Too many SMTP sessions\r\n");
    }
    {
        Client gone(port_of(listener));  // leaves before the refusal is written
    }
    sessions.front()->close();
    // The ended session gives its slot back once its thread has left; until then a new client
    // may still be turned away (the deadline only keeps a fault from hanging the test).
    std::string admitted;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         admitted != "220 eu-west-1\r\n" && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(20ms);
        Client next(port_of(listener));
        admitted = next.read(true);
    }
    EXPECT_EQ(admitted, "220 eu-west-1\r\n");

    stop.signal();
    serving.join();
    EXPECT_EQ(outcome, std::nullopt);
}

}  // namespace
}  // namespace quoravin::services::ses::smtp
