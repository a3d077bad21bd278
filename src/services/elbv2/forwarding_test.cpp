#include "services/elbv2/forwarding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "clients/alb_http/alb_http.hpp"
#include "routes/elbv2/forwarding.hpp"
#include "services/invocation/public_records.hpp"
#include "test_support/elbv2_world.hpp"

namespace quoravin::services::elbv2 {
namespace {
namespace forwarding_cases {

using clients::alb_http::SendFailure;
using clients::alb_http::SendResult;
using invocation::PublicRecord;
using models::request::Pairs;

// Public zones of fixed record sets by name; a name in `ambiguous` is claimed by two zones.
// select_records keeps every record set, so that a name with two answers stays ambiguous.
class FakeZones final : public invocation::PublicRecords {
  public:
    std::optional<std::vector<PublicRecord>> public_records_checked(
        std::string_view name) const override {
        asked.emplace_back(name);
        if (ambiguous.contains(std::string(name))) {
            throw AwsError("InvalidInput", "Multiple public zones claim this DNS name", 400);
        }
        const auto found = records.find(std::string(name));
        if (found == records.end()) return std::nullopt;
        return found->second;
    }
    std::vector<PublicRecord> select_records(
        const std::vector<PublicRecord>& found) const override {
        return found;
    }

    void cname(const std::string& name, const std::string& value) {
        records[name] = {PublicRecord{"CNAME", {value}, std::nullopt}};
    }

    std::map<std::string, std::vector<PublicRecord>> records;
    std::set<std::string> ambiguous;
    mutable std::vector<std::string> asked;
};

// A hop that records the URLs it is given and answers with `result`.
class FakeHop final : public clients::alb_http::AlbHttp {
  public:
    SendResult send(std::string_view url, const AwsRequest& request,
                    std::chrono::milliseconds limit) const override {
        std::lock_guard lock(mutex_);
        urls.emplace_back(url);
        limits.push_back(limit);
        bodies.push_back(request.body.size());
        return result;
    }

    SendResult result = AwsResponse(200, "text/plain", "hello");
    mutable std::mutex mutex_;
    mutable std::vector<std::string> urls;
    mutable std::vector<std::chrono::milliseconds> limits;
    mutable std::vector<std::size_t> bodies;
};

AwsRequest request(std::string host, std::string path = "/", Pairs query = {}) {
    AwsRequest r;
    r.method = "GET";
    r.path = std::move(path);
    r.query = std::move(query);
    r.headers["host"] = std::move(host);
    r.anonymous = true;
    return r;
}

class Elbv2Forwarding : public ::testing::Test {
  protected:
    void SetUp() override {
        world.elbv2->with_forwarder(hop).with_hosted_zones(zones);
        balancer = world.balancer();
        api = world.group("api");
        listener = world.listener(balancer.arn, api.arn);
        dns = balancer.dns_name;
    }
    Elbv2& elbv2() { return *world.elbv2; }

    // Registers the targets and marks them healthy, as passing probes would.
    void healthy(const std::string& group_arn, const std::vector<Target>& targets) {
        elbv2().targets().change(world.east, group_arn, targets, true);
        elbv2().with(world.east, [&](State& state) {
            for (auto& entry : state.group(group_arn)->health) {
                if (std::find(targets.begin(), targets.end(), entry.first) != targets.end()) {
                    entry.second.state = "healthy";
                }
            }
            return 0;
        });
    }
    std::optional<Target> chosen(const AwsRequest& r, std::optional<std::uint16_t> port = {}) {
        const auto target =
            elbv2().forwarding().forward_target(dns, port, r.header("host").value_or(""), r.path);
        if (!target) return std::nullopt;
        return Target{target->target_id, target->port};
    }

    test_support::Elbv2World world;
    std::shared_ptr<FakeZones> zones = std::make_shared<FakeZones>();
    std::shared_ptr<FakeHop> hop = std::make_shared<FakeHop>();
    LoadBalancer balancer;
    TargetGroup api;
    Listener listener;
    std::string dns;
};

TEST(Elbv2ForwardingText, HostPortsAndNames) {
    const struct {
        std::string_view host, name;
        std::optional<std::string_view> port;
    } splits[] = {
        {"a.test", "a.test", std::nullopt}, {"a.test:80", "a.test", "80"},
        {"a.test:", "a.test", std::nullopt}, {":80", "", "80"},
        {"[::1]:80", "[", ":1]:80"},
    };
    for (const auto& c : splits) {
        const auto parts = forwarding::split_host(c.host);
        EXPECT_EQ(parts.name, c.name) << c.host;
        EXPECT_EQ(parts.port, c.port) << c.host;
    }
    const struct {
        std::string_view text;
        std::optional<std::uint16_t> port;
    } ports[] = {{"80", 80},          {"+80", 80},          {"065535", std::nullopt},
                 {"65535", 65535},    {"65536", std::nullopt}, {"+", std::nullopt},
                 {"", std::nullopt},  {"8a", std::nullopt}, {"-1", std::nullopt},
                 {"++1", std::nullopt}};
    for (const auto& c : ports) EXPECT_EQ(forwarding::read_port(c.text), c.port) << c.text;
    const struct {
        std::string text;
        std::optional<std::string> name;
    } names[] = {{"Web.EXAMPLE", "web.example."},
                 {"web.example...", "web.example."},
                 {"a_b-c.d", "a_b-c.d."},
                 {"a..b", std::nullopt},
                 {"", std::nullopt},
                 {".", std::nullopt},
                 {"a b", std::nullopt},
                 {std::string(64, 'a') + ".b", std::nullopt},
                 {std::string(63, 'a') + ".b", std::string(63, 'a') + ".b."}};
    for (const auto& c : names) EXPECT_EQ(forwarding::dns_name(c.text), c.name) << c.text;
}

TEST(Elbv2ForwardingText, UpstreamUrls) {
    const ForwardTarget target{Region("us-east-1"), "arn", "127.0.0.1", 8080};
    const struct {
        std::string path;
        Pairs query;
        std::optional<std::string> url;
    } cases[] = {
        {"/hello.txt", {}, "http://127.0.0.1:8080/hello.txt"},
        {"/", {{"a", "1"}, {"b", "x y"}}, "http://127.0.0.1:8080/?a=1&b=x+y"},
        {"/p%20q", {{"k&=", "a+b/~*"}, {"k", ""}}, "http://127.0.0.1:8080/p%20q?k%26%3D=a%2Bb%2F%7E*&k="},
        {"/", {{"é", "-._"}}, "http://127.0.0.1:8080/?%C3%A9=-._"},
        {"", {}, std::nullopt},
        {"x/y", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = request("h", c.path, c.query);
        EXPECT_EQ(routes::elbv2::upstream_url(target, r), c.url) << c.path;
    }
}

TEST(Elbv2ForwardingText, ErrorReplies) {
    const auto reply = forwarding::response(503);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.content_type, "text/plain");
    EXPECT_TRUE(reply.headers.empty());
    EXPECT_EQ(reply.body.str(), "ALB HTTP 503\n");
    EXPECT_EQ(reply.body.size(), 13u);
}

TEST_F(Elbv2Forwarding, ClaimsTheBalancerNameAndWhatTheZonesLeadTo) {
    world.elbv2->with_tls(world.tls_port, world.certificates);
    zones->cname("www.shop.test.", dns);
    // A chain of 15 redirections ends at the balancer; one of 16 does not.
    for (int at = 1; at <= 16; ++at) {
        zones->cname("c" + std::to_string(at) + ".test.",
                     at == 1 ? dns : "c" + std::to_string(at - 1) + ".test");
    }
    zones->cname("loop-a.test.", "loop-b.test");
    zones->cname("loop-b.test.", "loop-a.test");
    zones->records["two.test."] = {PublicRecord{"CNAME", {dns, dns}, std::nullopt}};
    zones->records["twice.test."] = {PublicRecord{"CNAME", {dns}, std::nullopt},
                                     PublicRecord{"CNAME", {dns}, std::nullopt}};
    zones->records["txt.test."] = {PublicRecord{"TXT", {dns}, std::nullopt}};
    const auto alias = [&](std::string type, std::string zone, std::string name) {
        return std::vector<PublicRecord>{
            PublicRecord{std::move(type), {}, PublicRecord::Alias{std::move(zone), std::move(name)}}};
    };
    zones->records["alias.test."] = alias("A", "ZLOCALALB", dns + ".");
    zones->records["alias-zone.test."] = alias("A", "Z2FDTNDATAQYW2", dns + ".");
    zones->records["alias-none.test."] = alias("A", "ZLOCALALB", "gone.us-east-1.elb.localhost.");
    zones->records["alias-aaaa.test."] = alias("AAAA", "ZLOCALALB", dns + ".");
    zones->ambiguous.insert("shared.test.");
    std::string upper = dns;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const struct {
        std::string host;
        bool claimed;
    } cases[] = {
        {dns, true},
        {upper, true},
        {dns + "..", true},
        {dns + ":4566", true},
        {dns + ":+4566", true},
        {dns + ":", true},
        {dns + ":4443", true},
        {dns + ":8080", false},
        {dns + ":x", false},
        {"other.us-east-1.elb.localhost", false},
        {"www.shop.test", true},
        {"WWW.Shop.Test.:4566", true},
        {"c15.test", true},
        {"c16.test", false},
        {"loop-a.test", false},
        {"two.test", false},
        {"twice.test", false},
        {"txt.test", false},
        {"alias.test", true},
        {"alias-zone.test", false},
        {"alias-none.test", false},
        {"alias-aaaa.test", false},
        {"shared.test", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto resolved = elbv2().forwarding().resolve_host(c.host);
        EXPECT_EQ(resolved.has_value(), c.claimed) << c.host;
        if (c.claimed && resolved) {
            EXPECT_EQ(*resolved, dns) << c.host;
        }
    }
}

TEST_F(Elbv2Forwarding, AddressLiteralsAreNoNamesToLookUp) {
    // Even a record of that name does not make an address a balancer's: clients connect to an
    // address without asking DNS.
    zones->cname("127.0.0.1.", dns);
    zones->cname("host.10.", dns);
    for (const std::string host : {"127.0.0.1", "127.0.0.1:4566", "127.0.0.1.:4566", "host.10"}) {
        EXPECT_FALSE(elbv2().forwarding().resolve_host(host).has_value()) << host;
    }
    EXPECT_TRUE(zones->asked.empty());
    // A label of digits elsewhere in the name is an ordinary name.
    zones->cname("10.example.", dns);
    EXPECT_EQ(elbv2().forwarding().resolve_host("10.example:4566"), dns);
}

TEST_F(Elbv2Forwarding, TheTlsPortIsServedOnlyWithTls) {
    EXPECT_FALSE(elbv2().forwarding().resolve_host(dns + ":4443"));
    zones->asked.clear();
    // A balancer's own name is answered without reading the zones.
    EXPECT_TRUE(elbv2().forwarding().resolve_host(dns + ":4566"));
    EXPECT_TRUE(zones->asked.empty());
}

TEST_F(Elbv2Forwarding, DnsTargetsExistInAnyCaseWithTrailingDots) {
    std::string upper = dns;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const struct {
        std::string name;
        bool exists;
    } cases[] = {{dns, true},        {dns + ".", true},     {upper + "...", true},
                 {dns + "x", false}, {"x" + dns, false},    {"", false},
                 {".", false},       {dns + ":4566", false}};
    for (const auto& c : cases)
        EXPECT_EQ(elbv2().forwarding().dns_target_exists(c.name), c.exists) << c.name;
    elbv2().balancers().remove(world.east, balancer.arn);
    EXPECT_FALSE(elbv2().forwarding().dns_target_exists(dns));
}

TEST_F(Elbv2Forwarding, HealthyTargetsTakeTurnsAcrossRulesAndListeners) {
    healthy(api.arn, {{"127.0.0.2", 8080}, {"127.0.0.1", 8080}, {"10.0.1.4", 8080}});
    // The unreachable target is never chosen, even if it were healthy.
    const auto r = request(dns);
    std::vector<Target> turns;
    for (int at = 0; at < 4; ++at) turns.push_back(*chosen(r));
    EXPECT_EQ(turns, (std::vector<Target>{{"127.0.0.1", 8080},
                                          {"127.0.0.2", 8080},
                                          {"127.0.0.1", 8080},
                                          {"127.0.0.2", 8080}}));
    const auto target =
        elbv2().forwarding().forward_target(dns, 4566, r.header("host").value_or(""), r.path);
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, (ForwardTarget{world.east, api.arn, "127.0.0.1", 8080}));
    EXPECT_FALSE(chosen(r, 4443));
    EXPECT_FALSE(elbv2().forwarding().forward_target("other.us-east-1.elb.localhost", {},
                                                     r.header("host").value_or(""), r.path));
}

TEST_F(Elbv2Forwarding, TheSmallestMatchingPriorityWins) {
    const auto wide = world.group("wide");
    const auto narrow = world.group("narrow");
    healthy(api.arn, {{"127.0.0.1", 1}});
    healthy(wide.arn, {{"127.0.0.1", 2}});
    healthy(narrow.arn, {{"127.0.0.1", 3}});
    elbv2().listener_rules().create(world.east, listener.arn, 10, {{"path-pattern", {"/api/*"}}},
                                    narrow.arn);
    elbv2().listener_rules().create(world.east, listener.arn, 20, {{"host-header", {"shop.test"}}},
                                    wide.arn);
    const struct {
        std::string host, path;
        std::uint16_t port;
    } cases[] = {
        {dns, "/api/x", 3},
        {dns, "/other", 1},
        {"shop.test:4566", "/other", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chosen(request(c.host, c.path))->port, c.port) << c.host << c.path;
    }
    elbv2().listener_rules().create(world.east, listener.arn, 5, {{"path-pattern", {"/*"}}},
                                    wide.arn);
    EXPECT_EQ(chosen(request(dns, "/api/x"))->port, 2);
}

TEST_F(Elbv2Forwarding, TargetsNotHealthyAreNotChosen) {
    elbv2().targets().change(world.east, api.arn, {{"127.0.0.1", 8080}, {"10.0.1.4", 80}}, true);
    EXPECT_FALSE(chosen(request(dns)));
    healthy(api.arn, {{"127.0.0.1", 8080}});
    EXPECT_TRUE(chosen(request(dns)));
}

TEST_F(Elbv2Forwarding, ForwardsThroughTheHopOrAnswersWithTheFailure) {
    healthy(api.arn, {{"127.0.0.1", 8080}});
    auto reply =
        routes::elbv2::forward(elbv2(), request(dns + ":4566", "/hello.txt", {{"b", "x y"}}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.str(), "hello");
    ASSERT_EQ(hop->urls.size(), 1u);
    EXPECT_EQ(hop->urls[0], "http://127.0.0.1:8080/hello.txt?b=x+y");
    EXPECT_EQ(hop->limits[0], std::chrono::milliseconds(5000));

    auto exact = request(dns);
    exact.body = std::string(forwarding::body_limit, 'x');
    EXPECT_EQ(routes::elbv2::forward(elbv2(), exact).status, 200);
    auto large = request(dns);
    large.body = std::string(forwarding::body_limit + 1, 'x');
    auto no_host = request(dns);
    no_host.headers.clear();
    const struct {
        AwsRequest request;
        std::uint16_t status;
    } cases[] = {
        {large, 413},
        {no_host, 403},
        {request("other.test"), 403},
        {request(dns + ":8080"), 403},
        {request(dns, "x"), 400},
    };
    for (const auto& c : cases) {
        const auto failed = routes::elbv2::forward(elbv2(), c.request);
        EXPECT_EQ(failed.status, c.status) << c.request.path;
        EXPECT_EQ(failed.body.str(), "ALB HTTP " + std::to_string(c.status) + "\n");
    }
    EXPECT_EQ(hop->urls.size(), 2u);

    hop->result = SendFailure{true};
    EXPECT_EQ(routes::elbv2::forward(elbv2(), request(dns)).status, 504);
    hop->result = SendFailure{false};
    EXPECT_EQ(routes::elbv2::forward(elbv2(), request(dns)).status, 502);
    hop->result = AwsResponse(302, "text/html", "moved").with_header("location", "/x");
    reply = routes::elbv2::forward(elbv2(), request(dns));
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.headers, (Pairs{{"location", "/x"}}));

    elbv2().targets().change(world.east, api.arn, {{"127.0.0.1", 8080}}, false);
    EXPECT_EQ(routes::elbv2::forward(elbv2(), request(dns)).body.str(), "ALB HTTP 503\n");
}

TEST_F(Elbv2Forwarding, TlsCertificatesOfTheFirstHttpsListener) {
    world.with_tls();
    const auto other = world.balancer("other");
    const auto cert = test_support::RecordingCertificates::arn("one");
    elbv2().listeners().create_https(world.east, balancer.arn, api.arn, world.tls_port, cert);
    zones->cname("www.shop.test.", dns);
    const struct {
        std::string name;
        std::optional<std::pair<std::string, std::string>> found;
    } cases[] = {
        {dns, std::make_pair(std::string("us-east-1"), cert)},
        {"WWW.shop.test", std::make_pair(std::string("us-east-1"), cert)},
        {other.dns_name, std::nullopt},
        {"nothing.test", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(elbv2().forwarding().tls_certificate(c.name), c.found) << c.name;
}

}  // namespace forwarding_cases
}  // namespace
}  // namespace quoravin::services::elbv2
