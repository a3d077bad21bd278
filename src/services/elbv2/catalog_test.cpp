/*
 * Checks the name rule and the candidate selection on their own, then drives a whole service
 * through creating, listing and removing balancers, groups, listeners and rules. The service cases
 * share a fixture that gives each test a fresh world, with two regions, several subnets and a
 * settable clock. Refusals are compared as code, message and status together, so the wording is
 * pinned too. Tests that remove things end by asking the service whether its indexes still hold.
 */
#include "services/elbv2/catalog.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "test_support/elbv2_world.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::elbv2 {
namespace {
namespace catalog_cases {

using namespace test_support::elbv2_refusals;

// Spells the message out instead of calling catalog::group_in_use, so a change of wording there
// shows up as a failure.
Refusal in_use(const std::string& group) {
    return {"ResourceInUse",
            "Target group '" + group + "' is currently in use by a listener, a rule or a service",
            400};
}
TEST(Elbv2Names, FollowTheResourceNameRule) {
    // The length is probed on both sides of the limit, 32 and 33. The last entry ends in a
    // two-byte UTF-8 letter, whose bytes fall outside the ASCII ranges.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"A", true},
        {"web-1", true},
        {"a1-b2-c3-d4-e5-f6-g7-h8-i9-j0-kk", true},  // 32
        {std::string(32, 'x'), true},
        {std::string(33, 'x'), false},
        {"", false},
        {"-web", false},
        {"web-", false},
        {"a_b", false},
        {"a.b", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(catalog::valid_name(c.name), c.valid) << c.name;
    }
    EXPECT_EQ(refusal_of([] { catalog::check_name("a_b"); }), invalid("Invalid resource name"));
}

// The least that select needs of a record: an arn member, with the name reached through name_of.
struct Named {
    std::string arn;
    std::string name;
};

TEST(Elbv2Select, NarrowsToTheNamedCandidatesInCandidateOrder) {
    const std::vector<Named> candidates{{"arn:1", "one"}, {"arn:2", "two"}, {"arn:3", "three"}};
    const auto name_of = [](const Named& n) -> const std::string& { return n.name; };
    const auto arns_of = [](const std::vector<Named>& chosen) {
        std::vector<std::string> arns;
        for (const auto& n : chosen) arns.push_back(n.arn);
        return arns;
    };
    // The second case asks in reverse and still gets candidate order. In the third, ARNs and names
    // add up: arn:2 with two and three yields arn:2 and arn:3, and arn:2 appears once although it
    // matches both ways.
    const struct {
        std::vector<std::string> arns, names;
        std::vector<std::string> chosen;
    } cases[] = {
        {{}, {}, {"arn:1", "arn:2", "arn:3"}},
        {{"arn:3", "arn:1"}, {}, {"arn:1", "arn:3"}},
        {{"arn:2"}, {"two", "three"}, {"arn:2", "arn:3"}},
        {{"arn:1", "arn:1"}, {"one"}, {"arn:1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arns_of(catalog::select(candidates, c.arns, c.names, "X", name_of)), c.chosen);
    }
    // One known ARN does not rescue the call: arn:9 is missing, so nothing is returned and the
    // caller's code comes back.
    EXPECT_EQ(refusal_of([&] {
                  catalog::select(candidates, {"arn:1", "arn:9"}, {}, "GoneNotFound", name_of);
              }),
              resource("GoneNotFound"));
    EXPECT_EQ(
        refusal_of([&] { catalog::select(candidates, {}, {"nine"}, "GoneNotFound", name_of); }),
        resource("GoneNotFound"));
}

// GoogleTest builds a new fixture for each test, so names, ports and groups made in one cannot
// collide with another's.
class Elbv2Catalog : public ::testing::Test {
  protected:
    test_support::Elbv2World world;
    Elbv2& elbv2() { return *world.elbv2; }
};

TEST_F(Elbv2Catalog, BalancerRecordsItsNameArnDnsNameAndSubnets) {
    world.clock->set(clock::WallTime(std::chrono::seconds(1767000000)));
    // The subnets are passed in reverse, zone b before zone a, to show that the record keeps the
    // order asked for.
    const auto balancer =
        elbv2().balancers().create(world.east, "Web-1", {world.subnets[1], world.subnets[0]});
    EXPECT_TRUE(std::regex_match(
        balancer.arn,
        std::regex("arn:aws:elasticloadbalancing:us-east-1:123456789012:loadbalancer/app/Web-1/"
                   "[0-9a-f]{32}")))
        << balancer.arn;
    // The ARN keeps the capital of Web-1, while the DNS name is lowered and carries 16 of the
    // UUID's 32 hex digits.
    EXPECT_TRUE(std::regex_match(balancer.dns_name,
                                 std::regex("web-1-[0-9a-f]{16}\\.us-east-1\\.elb\\.localhost")))
        << balancer.dns_name;
    EXPECT_EQ(balancer.vpc_id, world.vpc);
    ASSERT_EQ(balancer.subnets.size(), 2u);
    EXPECT_EQ(balancer.subnets[0].subnet_id, world.subnets[1]);
    EXPECT_EQ(balancer.subnets[0].zone, "us-east-1b");
    EXPECT_EQ(balancer.subnets[1].zone, "us-east-1a");
    EXPECT_EQ(balancer.created, clock::WallTime(std::chrono::seconds(1767000000)));
    EXPECT_EQ(elbv2().balancers().list(world.east, {}, {}), std::vector{balancer});
    const auto found = elbv2().balancers().by_dns(balancer.dns_name);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, world.east);
    EXPECT_EQ(found->second, balancer);
}

TEST_F(Elbv2Catalog, BalancerSubnetsMustBeTwoZonesOfOneVpc) {
    const auto& s = world.subnets;
    const auto two = invalid("Specify two subnets in distinct availability zones of one VPC");
    // The last two cases meet EC2's refusal, which comes before the two-subnet rule. The west
    // subnets exist, but not in the region asked, and the first of them is the one named.
    const struct {
        std::vector<std::string> subnets;
        Refusal refusal;
    } cases[] = {
        {{s[0], s[0]}, two},
        {{s[2], world.other_subnet}, two},  // two VPCs (and one zone)
        {{s[0], world.other_subnet}, two},  // two VPCs
        {{s[0]}, two},
        {{s[0], s[1], s[2]}, two},
        {{}, two},
        {{s[0], "subnet-0000000000000dead"},
         invalid("The subnet ID 'subnet-0000000000000dead' does not exist")},
        {{world.west_subnets[0], world.west_subnets[1]},
         invalid("The subnet ID '" + world.west_subnets[0] + "' does not exist")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { elbv2().balancers().create(world.east, "web", c.subnets); }),
                  c.refusal);
    }
    EXPECT_EQ(refusal_of([&] {
                  elbv2().balancers().create(world.east, "a_b", {s[0], s[1]});
              }),
              invalid("Invalid resource name"));
    // None of the refused creates left a balancer behind.
    EXPECT_TRUE(elbv2().balancers().list(world.east, {}, {}).empty());
}

TEST_F(Elbv2Catalog, BalancerNamesAreUniquePerRegionAndCaseSensitive) {
    const auto first = world.balancer("web");
    EXPECT_EQ(refusal_of([&] { world.balancer("web"); }), resource("DuplicateLoadBalancerName"));
    // Differs from web only in case and is accepted, which accounts for the two balancers counted
    // in the east below.
    world.balancer("Web");
    const auto west = elbv2().balancers().create(world.west, "web", world.west_subnets);
    EXPECT_NE(west.arn, first.arn);
    EXPECT_NE(west.arn.find(":us-west-2:"), std::string::npos);
    EXPECT_EQ(elbv2().balancers().list(world.east, {}, {}).size(), 2u);
    EXPECT_EQ(elbv2().balancers().list(world.west, {}, {"web"}), std::vector{west});
    // The ARN belongs to a balancer in the east, but a lookup sees only the region it is given.
    EXPECT_EQ(refusal_of([&] { elbv2().balancers().list(world.west, {first.arn}, {}); }),
              resource("LoadBalancerNotFound"));
    // A region that nothing was written to lists as empty instead of being refused.
    EXPECT_TRUE(elbv2().balancers().list(models::region::Region("eu-west-1"), {}, {}).empty());
}

TEST_F(Elbv2Catalog, GroupRecordsItsSettingsAndRefusesDuplicatesAndUnknownVpcs) {
    models::elbv2::HealthCheck check;
    check.path = "/ready";
    check.port = 9000;
    const auto group = elbv2().target_groups().create(world.east, "api", world.vpc, 8081, check);
    EXPECT_EQ(group.target_type, "ip");
    EXPECT_TRUE(group.health_check_enabled);
    EXPECT_EQ(group.port, 8081);
    EXPECT_EQ(group.health_check, check);
    EXPECT_TRUE(std::regex_match(
        group.arn, std::regex("arn:aws:elasticloadbalancing:us-east-1:123456789012:targetgroup/"
                              "api/[0-9a-f]{32}")));
    EXPECT_EQ(refusal_of([&] { world.group("api"); }), resource("DuplicateTargetGroupName"));
    EXPECT_EQ(refusal_of([&] {
                  elbv2().target_groups().create(world.east, "x", "vpc-0000000000000dead", 80, {});
              }),
              invalid("The vpc ID 'vpc-0000000000000dead' does not exist"));
    // This world has no Lambda targets configured. The pair shows the order of the checks: a good
    // name gets as far as the missing configuration, while f_n is refused for its name first.
    EXPECT_EQ(
        refusal_of([&] { elbv2().target_groups().create_lambda(world.east, "fn", {}, false); }),
        invalid("Lambda targets are not configured"));
    EXPECT_EQ(
        refusal_of([&] { elbv2().target_groups().create_lambda(world.east, "f_n", {}, false); }),
        invalid("Invalid resource name"));
}

TEST_F(Elbv2Catalog, ListenersUseTheHttpPortOnceEachInTheBalancersVpc) {
    const auto web = world.balancer("web");
    const auto other = world.balancer("other");
    const auto api = world.group("api");
    const auto far = elbv2().target_groups().create(world.east, "far", world.other_vpc, 80, {});
    const auto listener = world.listener(web.arn, api.arn);
    EXPECT_FALSE(listener.https());
    EXPECT_NE(listener.arn.find(":listener/app/web/"), std::string::npos);
    // The same port on a second balancer is accepted: a port is taken per balancer, not per
    // region.
    world.listener(other.arn, api.arn);
    const auto port = world.http_port;
    // The far.arn case uses a port that web's listener already holds and still gets the VPC
    // refusal, so that check comes before the duplicate one.
    const struct {
        std::string balancer, group;
        std::uint16_t port;
        Refusal refusal;
    } cases[] = {
        {web.arn, api.arn, 8080, invalid("Listener port must equal the quoravin HTTP port")},
        {web.arn + "x", api.arn, port, resource("LoadBalancerNotFound")},
        {web.arn, api.arn + "x", port, resource("TargetGroupNotFound")},
        {web.arn, far.arn, port, invalid("Target group and load balancer must share a VPC")},
        {web.arn, api.arn, port, resource("DuplicateListener")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of(
                      [&] { elbv2().listeners().create(world.east, c.balancer, c.group, c.port); }),
                  c.refusal);
    }
    // Refused in this world even though the port is its own tls_port.
    EXPECT_EQ(refusal_of([&] {
                  elbv2().listeners().create_https(world.east, web.arn, api.arn, world.tls_port,
                                                   test_support::RecordingCertificates::arn("one"));
              }),
              invalid("HTTPS port must equal the configured local TLS listener port"));
    EXPECT_EQ(elbv2().listeners().list(world.east, {}, web.arn), std::vector{listener});
    EXPECT_EQ(elbv2().listeners().list(world.east, {}, std::nullopt).size(), 2u);
    EXPECT_EQ(refusal_of([&] {
                  elbv2().listeners().list(world.east, {listener.arn + "x"}, std::nullopt);
              }),
              resource("ListenerNotFound"));
    EXPECT_EQ(elbv2().target_groups().balancers_of(world.east, api.arn).size(), 2u);
}

TEST_F(Elbv2Catalog, GroupInUseIsNotDeleted) {
    const auto web = world.balancer();
    const auto api = world.group("api");
    const auto spare = world.group("spare");
    const auto listener = world.listener(web.arn, api.arn);
    // The listener holds api and only this rule holds spare, so the two refusals below cover both
    // kinds of user.
    const auto rule = elbv2().listener_rules().create(world.east, listener.arn, 5,
                                                      {{"path-pattern", {"/api/*"}}}, spare.arn);
    elbv2().targets().change(world.east, spare.arn, {{"127.0.0.1", 80}}, true);
    EXPECT_EQ(refusal_of([&] { elbv2().target_groups().remove(world.east, api.arn); }),
              in_use(api.arn));
    EXPECT_EQ(refusal_of([&] { elbv2().target_groups().remove(world.east, spare.arn); }),
              in_use(spare.arn));
    // Found through the rule alone: from rule to listener to balancer.
    EXPECT_EQ(elbv2().target_groups().balancers_of(world.east, spare.arn), std::vector{web.arn});
    // Removing the rule must also clear it from the group's users, or the group could not be
    // deleted below.
    elbv2().listener_rules().remove(world.east, rule.arn);
    EXPECT_TRUE(elbv2().target_groups().balancers_of(world.east, spare.arn).empty());
    elbv2().target_groups().remove(world.east, spare.arn);  // registered targets do not hold it
    EXPECT_EQ(refusal_of([&] { elbv2().target_groups().remove(world.east, spare.arn); }),
              resource("TargetGroupNotFound"));
    // No listener or rule uses this group; the attached service by itself must block the removal.
    const auto ecs = world.group("ecs");
    elbv2().targets().attach_service(world.east, ecs.arn,
                                     "arn:aws:ecs:us-east-1:123456789012:service/c/s");
    EXPECT_EQ(refusal_of([&] { elbv2().target_groups().remove(world.east, ecs.arn); }),
              in_use(ecs.arn));
    // The name is free again once the group is gone.
    world.group("spare");
    // Asked last, after refusals, removals and a reused name have all passed through the state.
    EXPECT_TRUE(elbv2().indexes_hold());
}

TEST_F(Elbv2Catalog, DeletingABalancerTakesItsListenersRulesAndTagsButNotItsGroups) {
    const auto web = world.balancer();
    const auto keep = world.balancer("keep");
    const auto api = world.group("api");
    const auto listener = world.listener(web.arn, api.arn);
    // Shares the api group with the listener about to go, so a removal that went by group instead
    // of by balancer would take this one too.
    const auto kept_listener = world.listener(keep.arn, api.arn);
    const auto rule = elbv2().listener_rules().create(world.east, listener.arn, 1,
                                                      {{"host-header", {"a.test"}}}, api.arn);
    const std::vector<models::tag::Tag> tags{{"team", "x"}};
    // Tags go on the three resources that must vanish and the two that must stay, so the checks
    // below can tell a proper clean-up from one that wipes everything.
    elbv2().metadata().change_tags(world.east, {web.arn, listener.arn, rule.arn, api.arn, keep.arn},
                                   tags, {});
    elbv2().balancers().remove(world.east, web.arn);
    EXPECT_EQ(elbv2().balancers().list(world.east, {}, {}), std::vector{keep});
    EXPECT_EQ(elbv2().listeners().list(world.east, {}, std::nullopt), std::vector{kept_listener});
    EXPECT_EQ(
        refusal_of([&] { elbv2().listener_rules().list(world.east, std::nullopt, {rule.arn}); }),
        resource("RuleNotFound"));
    EXPECT_EQ(elbv2().target_groups().list(world.east, {}, {}, std::nullopt).size(), 1u);
    EXPECT_EQ(elbv2().metadata().tags(world.east, {api.arn, keep.arn})[0].second, tags);
    // Each ARN is asked for alone, so one refusal cannot stand in for the other two.
    for (const auto& gone : {web.arn, listener.arn, rule.arn}) {
        EXPECT_EQ(refusal_of([&] { elbv2().metadata().tags(world.east, {gone}); }),
                  resource("ResourceNotFound"));
    }
    EXPECT_FALSE(elbv2().balancers().by_dns(web.dns_name));
    EXPECT_EQ(refusal_of([&] { elbv2().balancers().remove(world.east, web.arn); }),
              resource("LoadBalancerNotFound"));
    // Name and port are free again.
    const auto again = world.balancer();
    world.listener(again.arn, api.arn);
    EXPECT_TRUE(elbv2().indexes_hold());
}

TEST_F(Elbv2Catalog, GroupsOfABalancerAreThoseItsListenersAndRulesForwardTo) {
    const auto web = world.balancer();
    const auto a = world.group("a");
    const auto b = world.group("b");
    const auto c = world.group("c");
    // The balancer reaches b through this listener and a through the rule made next; c is used by
    // neither.
    const auto listener = world.listener(web.arn, b.arn);
    elbv2().listener_rules().create(world.east, listener.arn, 3, {{"path-pattern", {"/x"}}}, a.arn);
    const auto arns_of = [](const std::vector<TargetGroup>& groups) {
        std::set<std::string> arns;
        for (const auto& g : groups) arns.insert(g.arn);
        return arns;
    };
    EXPECT_EQ(arns_of(elbv2().target_groups().list(world.east, {}, {}, web.arn)),
              (std::set{a.arn, b.arn}));
    // The group c exists in the region but is not among the balancer's groups, so asking for it
    // together with the balancer is refused.
    EXPECT_EQ(refusal_of([&] { elbv2().target_groups().list(world.east, {c.arn}, {}, web.arn); }),
              resource("TargetGroupNotFound"));
    // The group c is requested by ARN and by name yet appears once, beside a: two results.
    const auto both = elbv2().target_groups().list(world.east, {c.arn}, {"a", "c"}, std::nullopt);
    ASSERT_EQ(both.size(), 2u);
    // An ARN holds the name before the random part, so a sorts ahead of c although c's ARN was the
    // one given.
    EXPECT_LT(both[0].arn, both[1].arn);
    // One unknown name refuses the whole list, although a exists.
    EXPECT_EQ(refusal_of([&] {
                  elbv2().target_groups().list(world.east, {}, {"a", "zzz"}, std::nullopt);
              }),
              resource("TargetGroupNotFound"));
    EXPECT_EQ(refusal_of([&] { elbv2().target_groups().list(world.east, {}, {}, web.arn + "x"); }),
              resource("LoadBalancerNotFound"));
}

}  // namespace catalog_cases
}  // namespace
}  // namespace quoravin::services::elbv2
