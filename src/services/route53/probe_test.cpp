/*
 * Exercises name resolution, the loopback rule, body matching, request encoding and whole probes.
 * Names come from in-memory zones and targets, and the HTTP and TCP cases talk to small servers on
 * loopback ports, so no test needs an outside network. Most tests are tables of input and expected
 * text: `text_of` flattens a resolution into a string, and errors are compared as code and
 * message. The expected reasons are exact, so a change of wording in the probe shows up here.
 */
#include "services/route53/probe.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "models/error.hpp"
#include "services/route53/health.hpp"

namespace quoravin::services::route53::probe {
namespace {

using nlohmann::json;

// A server on 127.0.0.1 that answers every connection with `answer` and closes it; keeps what
// the last request's head held.
class CannedServer {
  public:
    // The port is left 0 for the kernel to choose and read back with `getsockname`, so tests
    // running side by side do not collide. The socket listens before the constructor returns, so a
    // client may connect at once even if the thread has not reached `accept`.
    explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes the thread blocked in `accept`, which then fails and ends
    // `serve`; without it the join could wait forever.
    ~CannedServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    // Returns a copy under the lock, as the server thread may replace the text at the next
    // connection.
    std::string head() {
        const std::lock_guard lock(mutex_);
        return head_;
    }

  private:
    // Serves one connection at a time until `accept` fails.
    void serve() {
        for (;;) {
            const int peer = ::accept(listener_, nullptr, nullptr);
            if (peer < 0) return;
            std::string got;
            char buffer[4096];
            // The blank line ends a request's head, which may arrive in several reads. A TCP probe
            // that connects and closes sends nothing: the read gives 0 and the head is stored
            // empty.
            while (got.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::read(peer, buffer, sizeof buffer);
                if (n <= 0) break;
                got.append(buffer, static_cast<std::size_t>(n));
            }
            {
                // Stored before the answer goes out, so a test that has its answer already finds
                // the head of that request.
                const std::lock_guard lock(mutex_);
                head_ = got;
            }
            std::size_t sent = 0;
            // `send` may take only part of a large answer, hence the loop. A client may also hang
            // up early, as a body search that is already decided can; MSG_NOSIGNAL turns that into
            // an error result rather than a signal that would end the test process.
            while (sent < answer_.size()) {
                const auto n =
                    ::send(peer, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(peer);
        }
    }

    std::string answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string head_;
};

// A minimal response whose Content-Length is computed from the body: `answer(404, "no")` announces
// 2 bytes. The reason phrase is a dummy.
std::string answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// A port nothing listens on: bound, then closed.
std::uint16_t closed_port() {
    // The socket never listens, and once it is closed a connection to its port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Public zones of fixed record sets by name; selection keeps them all.
class FixedZones final : public invocation::PublicRecords {
  public:
    std::optional<std::vector<invocation::PublicRecord>> public_records_checked(
        std::string_view name) const override {
        // Stands for a name that several zones hold: the lookup throws instead of answering, which
        // lets a test see how the resolver reports it.
        if (claimed == name)
            throw AwsError("InvalidInput", "Multiple public zones claim this DNS name", 400);
        // Names are matched exactly, so keys are written in lower case with the trailing dot, the
        // form the resolver looks up. An unknown name gives nullopt, not an empty list.
        const auto found = records.find(std::string(name));
        if (found == records.end()) return std::nullopt;
        return found->second;
    }
    std::vector<invocation::PublicRecord> select_records(
        const std::vector<invocation::PublicRecord>& given) const override {
        return given;
    }
    std::map<std::string, std::vector<invocation::PublicRecord>> records;
    std::string claimed;
};

// One fixed name for each kind of target, again with the trailing dot, though the tests ask for
// them without it.
class FixedTargets final : public invocation::DnsTargets {
  public:
    bool api_domain(std::string_view name) const override { return name == "api.example.test."; }
    bool load_balancer(std::string_view name) const override { return name == "lb.example.test."; }
};

// Leaves the alias unset; a test that needs one fills it in afterwards.
invocation::PublicRecord record(std::string type, std::vector<std::string> values) {
    invocation::PublicRecord made;
    made.type = std::move(type);
    made.values = std::move(values);
    return made;
}

// Gives either the failure text or the addresses as "ip:port" in the order returned, joined by
// single spaces, so one string comparison covers outcome, order and port.
std::string text_of(const Resolved& resolved) {
    if (const auto* failure = std::get_if<std::string>(&resolved)) return *failure;
    std::string out;
    for (const auto& address : std::get<std::vector<SocketAddress>>(resolved)) {
        out += (out.empty() ? "" : " ") + address.ip + ":" + std::to_string(address.port);
    }
    return out;
}

TEST(LocalResolver, AnswersTheSystemsOwnNamesOnly) {
    auto zones = std::make_shared<FixedZones>();
    // The two names point at each other, so following either one comes back to its start.
    zones->records["a.example.test."] = {record("CNAME", {"b.example.test"})};
    zones->records["b.example.test."] = {record("CNAME", {"a.example.test"})};
    // The malformed value is expected to be skipped while its neighbour survives, and the AAAA
    // address to follow the A address.
    zones->records["web.example.test."] = {record("A", {"127.0.0.2", "not-an-ip"}),
                                           record("AAAA", {"::1"})};
    zones->records["alias.example.test."] = {record("CNAME", {"web.example.test"})};
    zones->records["txt.example.test."] = {record("TXT", {"\"x\""})};
    // The target is in no zone here, which must end in a message of its own rather than the plain
    // resolution failure.
    zones->records["out.example.test."] = {record("CNAME", {"elsewhere.invalid"})};
    auto alb = record("A", {});
    // An alias record carries no values; its target is the load balancer's name, so the address
    // has to come from the resolver's answer address.
    alb.alias = invocation::PublicRecord::Alias{"ZLOCALALB", "lb.example.test."};
    zones->records["balanced.example.test."] = {alb};
    zones->claimed = "twice.example.test.";
    // The answer address differs from those in the records, so the expected text shows which route
    // produced it.
    const LocalResolver resolver(zones, std::make_shared<FixedTargets>(), "127.0.0.7");
    const std::pair<std::string, std::string> cases[] = {
        {"a.example.test", "Local DNS cycle"},
        {"web.example.test", "127.0.0.2:8080 ::1:8080"},
        {"Alias.Example.Test.", "127.0.0.2:8080 ::1:8080"},
        {"txt.example.test", "No local address records"},
        {"out.example.test", "External CNAME targets require system resolution"},
        {"lb.example.test", "127.0.0.7:8080"},
        {"api.example.test", "127.0.0.7:8080"},
        {"balanced.example.test", "127.0.0.7:8080"},
        {"twice.example.test", "InvalidInput: Multiple public zones claim this DNS name"},
        // Names outside the system's own are not asked of the host's resolver.
        {"elsewhere.invalid", "DNS resolution failed"},
        {"localhost", "DNS resolution failed"},
        {std::string("bad\x01name"), "Invalid hostname"},
    };
    // The mixed-case name with a trailing dot must give the same result as its plain form, and the
    // error thrown for the doubly claimed name must come back as text, not as an exception.
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(text_of(resolver.resolve(name, 8080)), expected) << name;
    }
}

TEST(LocalResolver, ZonesThatAreGoneResolveNothing) {
    // A weak pointer that never had an owner locks to null just as an expired one does. The
    // targets are null as well, so nothing is left that could answer.
    std::weak_ptr<const invocation::PublicRecords> gone;
    const LocalResolver resolver(gone, nullptr, "127.0.0.7");
    EXPECT_EQ(text_of(resolver.resolve("web.example.test", 80)), "DNS resolution failed");
}

TEST(LocalResolver, NamesThatResolveOffThisHostAreRefused) {
    auto zones = std::make_shared<FixedZones>();
    zones->records["web.example.test."] = {record("A", {"127.0.0.2"}), record("AAAA", {"::1"})};
    // One address off this host is enough for a refusal even though the other is loopback, and the
    // message must name the offending one.
    zones->records["out.example.test."] = {record("A", {"127.0.0.2", "192.0.2.7"})};
    zones->records["v6.example.test."] = {record("AAAA", {"2001:db8::1"})};
    const LocalResolver resolver(zones, std::make_shared<FixedTargets>(), "127.0.0.7");
    // Same zones and targets, but balancers answer with an address off this host, so a name served
    // without any record is checked too.
    const LocalResolver elsewhere(zones, std::make_shared<FixedTargets>(), "10.1.2.3");
    const auto refused = "InvalidInput: " + std::string(health::off_host_message);
    const struct {
        json config;
        const LocalResolver* resolver;
        std::string outcome;
    } cases[] = {
        {{{"Type", "HTTP"}, {"FullyQualifiedDomainName", "web.example.test"}}, &resolver, "ok"},
        {{{"Type", "HTTP"}, {"FullyQualifiedDomainName", "out.example.test"}},
         &resolver,
         refused + ": out.example.test resolves to 192.0.2.7"},
        {{{"Type", "TCP"}, {"FullyQualifiedDomainName", "v6.example.test"}},
         &resolver,
         refused + ": v6.example.test resolves to 2001:db8::1"},
        {{{"Type", "HTTP"}, {"FullyQualifiedDomainName", "lb.example.test"}},
         &elsewhere,
         refused + ": lb.example.test resolves to 10.1.2.3"},
        // A name that does not resolve makes a check whose probes fail.
        {{{"Type", "HTTP"}, {"FullyQualifiedDomainName", "nowhere.example.test"}}, &resolver, "ok"},
        // With an address the name is only the Host header.
        {{{"Type", "HTTP"},
          {"IPAddress", "127.0.0.1"},
          {"FullyQualifiedDomainName", "out.example.test"}},
         &resolver,
         "ok"},
        {{{"Type", "CALCULATED"}}, &resolver, "ok"},
    };
    for (const auto& each : cases) {
        // Stays "ok" unless the call throws. An exception of another type is not caught here and
        // fails the test.
        std::string outcome = "ok";
        try {
            refuse_off_host(each.config, *each.resolver);
        } catch (const AwsError& error) {
            outcome = error.code + ": " + error.message;
        }
        EXPECT_EQ(outcome, each.outcome) << each.config.dump();
    }
}

TEST(BodyMatch, SearchesOnlyTheFirst5120Bytes) {
    // Where the 4-byte needle starts (0-based), and whether it is found, body in chunks of 1000.
    const std::pair<std::size_t, bool> cases[] = {
        {0, true}, {5116, true}, {5117, false}, {5118, false}, {6000, false}};
    for (const auto& [start, found] : cases) {
        std::string body(7000, 'x');
        // Overwrites 4 bytes with 4, so the body stays 7000 long and is cut into seven chunks. No
        // needle here is split between two chunks.
        body.replace(start, 4, "WXYZ");
        BodyMatch match("WXYZ");
        for (std::size_t at = 0; at < body.size(); at += 1000) {
            // Stops at a decided search as a reader of a real body would; the buffer fills during
            // the sixth chunk.
            if (!match.take(std::string_view(body).substr(at, 1000))) break;
        }
        EXPECT_EQ(match.found(), found) << start;
    }
}

TEST(ProbeRequest, HostsAndPathsAreCheckedAndEncoded) {
    EXPECT_TRUE(probe_host("www.example_1.test"));
    EXPECT_TRUE(probe_host("::1"));
    EXPECT_FALSE(probe_host("exa mple.test"));
    // A hex escape runs on for as long as hex digits follow, so the letter after it matters: "r"
    // ends it here and "l" does in the path below. A letter from a to f would be taken into the
    // escape.
    EXPECT_FALSE(probe_host("b\xc3\xa4r.test"));
    // The two UTF-8 bytes of one letter are encoded separately and the space becomes %20, while
    // the "?" and "=" of the query stay as they are.
    EXPECT_EQ(encode_path("/h\xc3\xa4lth check?x=1"), "/h%C3%A4lth%20check?x=1");
}

// Carries a literal address, so probes made from it need no name resolved. The type is free, and
// the TCP cases use the same shape.
json http_config(const std::string& type, std::uint16_t port) {
    return {
        {"Type", type}, {"IPAddress", "127.0.0.1"}, {"Port", port}, {"ResourcePath", "/health"}};
}

TEST(NetworkProbe, ProbesOverTcpAndHttp) {
    // The needle fills bytes 5117 to 5120, the last that count, and the filler behind it makes the
    // body longer than the limit.
    const std::string matched = std::string(5116, 'x') + "WXYZ" + std::string(100, 'y');
    // Two bytes later, so only the first two letters fall within the limit and the search must
    // fail although the whole body contains the needle.
    const std::string late = std::string(5118, 'x') + "WXYZ";
    CannedServer ok(answer(200, matched));
    CannedServer cut(answer(200, late));
    CannedServer moved(answer(302, ""));
    CannedServer missing(answer(404, "no"));
    const NetworkProbe probe(
        std::make_shared<LocalResolver>(std::weak_ptr<FixedZones>(), nullptr, "127.0.0.1"));
    // Takes the configuration by value and returns it with the search string added. The
    // string-match case that skips this helper is the one expected to report it missing.
    auto match = [](json config) {
        config["SearchString"] = "WXYZ";
        return config;
    };
    // A redirect counts as healthy and a 404 does not. A refused connection gives a different
    // reason for TCP than for HTTP, and the last three configurations are rejected for what they
    // hold, without a server of their own.
    const std::pair<json, std::string> cases[] = {
        {http_config("TCP", ok.port()), "Endpoint answered successfully"},
        {http_config("TCP", closed_port()), "TCP connection failed for resolved addresses"},
        {http_config("HTTP", ok.port()), "Endpoint answered successfully"},
        {http_config("HTTP", moved.port()), "Endpoint answered successfully"},
        {http_config("HTTP", missing.port()), "HTTP status 404"},
        {http_config("HTTP", closed_port()), "HTTP connection/response failed"},
        {match(http_config("HTTP_STR_MATCH", ok.port())), "Endpoint answered successfully"},
        {match(http_config("HTTP_STR_MATCH", cut.port())),
         "Search string absent in first 5120 response bytes"},
        {http_config("HTTP_STR_MATCH", ok.port()), "Missing search string"},
        {json{{"Type", "HTTP"}}, "Missing endpoint"},
        {json{{"Port", 80}, {"IPAddress", "127.0.0.1"}}, "Missing check type"},
        {json{{"Type", "TCP"}, {"IPAddress", "127.0.0.300"}}, "Invalid IP"},
    };
    for (const auto& [config, reason] : cases) {
        const auto observation = probe.probe(config);
        EXPECT_EQ(observation.reason, reason) << config.dump();
        // Ties the flag to the text: healthy exactly when the reason is the success message.
        EXPECT_EQ(observation.healthy, reason == answered) << config.dump();
    }
}

TEST(NetworkProbe, ConnectsToNoAddressOffThisHost) {
    // A check stored before the rule, or a name whose records changed since the check was made:
    // the probe fails without a connection.
    auto zones = std::make_shared<FixedZones>();
    zones->records["out.example.test."] = {record("A", {"127.0.0.2", "192.0.2.7"})};
    const NetworkProbe probe(std::make_shared<LocalResolver>(zones, nullptr, "127.0.0.1"));
    // The unspecified address is listed because Linux connects it to the local host, yet it is not
    // a loopback literal and must be refused. The name has one loopback address and one other, and
    // that mixture must fail as a whole.
    const json cases[] = {
        {{"Type", "TCP"}, {"IPAddress", "192.0.2.1"}, {"Port", 80}},
        {{"Type", "HTTP"}, {"IPAddress", "0.0.0.0"}, {"Port", 80}},
        {{"Type", "HTTP_STR_MATCH"},
         {"FullyQualifiedDomainName", "out.example.test"},
         {"Port", 80},
         {"SearchString", "x"}},
    };
    for (const auto& config : cases) {
        const auto observation = probe.probe(config);
        // The bare message is expected, without the name and address that `refuse_off_host`
        // appends.
        EXPECT_EQ(observation.reason, health::off_host_message) << config.dump();
        EXPECT_FALSE(observation.healthy) << config.dump();
    }
}

TEST(NetworkProbe, TheNameGoesAsHostWhileTheAddressIsDialled) {
    CannedServer ok(answer(200, "fine"));
    // This resolver knows no names, so a healthy result proves that the configured address was
    // dialled and the name never had to resolve.
    const NetworkProbe probe(
        std::make_shared<LocalResolver>(std::weak_ptr<FixedZones>(), nullptr, "127.0.0.1"));
    // Over plain HTTP the setting must make no difference: the Host header carries the name and
    // port either way.
    for (const bool sni : {true, false}) {
        auto config = http_config("HTTP", ok.port());
        config["FullyQualifiedDomainName"] = "www.example.test";
        config["EnableSNI"] = sni;
        EXPECT_TRUE(probe.probe(config).healthy);
        EXPECT_NE(ok.head().find("Host: www.example.test:" + std::to_string(ok.port())),
                  std::string::npos)
            << ok.head();
        // `rfind` from position 0 can match only at the very start, so this checks that the
        // request line comes first.
        EXPECT_EQ(ok.head().rfind("GET /health HTTP/1.1\r\n", 0), 0u) << ok.head();
    }
}

}  // namespace
}  // namespace quoravin::services::route53::probe
