#include "services/ses/smtp.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
    Session session = [](int connection, const std::string& region, Presence&) {
        auto greeting = "220 " + region + "\r\n";
        ::send(connection, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        char sink[64];
        while (::recv(connection, sink, sizeof sink, 0) > 0) {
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

TEST(SmtpAcceptLoop, AFullLoopGivesTheSlotOfTheSessionIdleLongestPastTheLimit) {
    auto listener = clients::net::TcpListener::bind("127.0.0.1:0");
    // Sessions greet with their number and then wait on their client, marked as idle since
    // `since[i]` (the steady clock's nanoseconds), or busy (not blocked) for even numbers.
    std::atomic<int> next{0};
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    const std::int64_t since[] = {now - 50'000'000'000, now - 90'000'000'000, now - 60'000'000'000,
                                  now - 1'000'000};
    Session session = [&](int connection, const std::string&, Presence& presence) {
        const int number = next++;
        if (number < 4) {
            presence.waiting_since = since[number];
            presence.blocked = number != 0;
        }
        auto greeting = "220 " + std::to_string(number) + "\r\n";
        ::send(connection, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        char sink[64];
        while (::recv(connection, sink, sizeof sink, 0) > 0) {
        }
    };
    clients::net::Wakeup stop;
    std::thread serving([&] { serve_smtp(listener, session, "r", stop, Limits{4, 10s}); });

    std::vector<std::unique_ptr<Client>> sessions;
    for (int i = 0; i < 4; ++i) {
        sessions.push_back(std::make_unique<Client>(port_of(listener)));
        ASSERT_EQ(sessions.back()->read(true), "220 " + std::to_string(i) + "\r\n");
    }
    // Session 1 waited longest (0 longer, but it is not blocked on its client): it is cut off
    // and the newcomer takes its slot; then 2; then nobody else is idle past the limit.
    Client fifth(port_of(listener));
    EXPECT_EQ(fifth.read(true), "220 4\r\n");
    EXPECT_EQ(sessions[1]->read(false), "");
    Client sixth(port_of(listener));
    EXPECT_EQ(sixth.read(true), "220 5\r\n");
    EXPECT_EQ(sessions[2]->read(false), "");
    Client seventh(port_of(listener));
    EXPECT_EQ(seventh.read(false), "421 Too many SMTP sessions\r\n");

    stop.signal();
    for (auto& client : sessions) client->close();
    fifth.close();
    sixth.close();
    serving.join();
}

}  // namespace
}  // namespace quoravin::services::ses::smtp
