#include "routes/dns/dns_authority.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace quoravin::routes::dns {
namespace {

TEST(DnsAuthority, AnswersQueriesInTurnCutsLongOnesAndSendsNothingWithoutAnAnswer) {
    auto socket = clients::net::UdpSocket::bind("127.0.0.1:0");
    DnsAuthority authority([](std::string_view query) -> std::optional<std::string> {
        if (query.starts_with("silent")) return std::nullopt;
        return "answer " + std::to_string(query.size()) + " " + std::string(query.substr(0, 5));
    });
    clients::net::Wakeup stop;
    std::optional<std::string> outcome = "still running";
    std::thread serving([&] { outcome = authority.serve(socket, stop); });

    int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto local = socket.local_address();
    address.sin_port =
        htons(static_cast<std::uint16_t>(std::stoi(local.substr(local.rfind(':') + 1))));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto ask = [&](const std::string& query) { ::send(client, query.data(), query.size(), 0); };
    auto answer = [&] {
        char buffer[8192];
        auto n = ::recv(client, buffer, sizeof buffer, 0);
        return n < 0 ? std::string("(none)") : std::string(buffer, static_cast<std::size_t>(n));
    };

    ask("silent query");
    ask("first");
    ask(std::string(5000, 'x'));
    EXPECT_EQ(answer(), "answer 5 first");
    EXPECT_EQ(answer(), "answer 4096 xxxxx");
    ask("again");
    EXPECT_EQ(answer(), "answer 5 again");

    stop.signal();
    serving.join();
    EXPECT_EQ(outcome, std::nullopt);
    ::close(client);
}

TEST(DnsAuthority, AnswersNothingUntilZonesAreWiredIn) {
    EXPECT_EQ(DnsAuthority().reply("any query"), std::nullopt);
}

}  // namespace
}  // namespace quoravin::routes::dns
