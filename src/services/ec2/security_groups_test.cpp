/*
 * Exercises the security group code at two levels: the pure list functions merge and subtract on
 * hand-built rules, and the SecurityGroups operations on a real in-memory ledger. Each ledger test
 * builds its own Fixture, so state never carries over between tests, while steps inside one test
 * build on each other and their order matters. Refusals are compared as code, message and HTTP
 * status together, and are usually followed by a fresh read showing that the stored groups did not
 * change. Sequential IDs stand in for the shared ID source.
 */
#include "services/ec2/security_groups.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "services/ec2/filters.hpp"
#include "services/ec2/rules.hpp"
#include "services/ec2/vpcs.hpp"
#include "test_support/ec2_components.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ec2::security_groups {
namespace {

using ledger::InstanceState;

GroupRule rule(bool egress, std::string protocol, std::optional<std::int64_t> from,
               std::optional<std::int64_t> to, std::string peer, std::string id = "",
               std::optional<std::string> description = std::nullopt) {
    Permission p;
    p.ip_protocol = std::move(protocol);
    p.from_port = from;
    p.to_port = to;
    if (peer.starts_with("sg-")) {
        p.groups.emplace_back(std::move(peer), std::move(description));
    } else {
        p.ranges.emplace_back(std::move(peer), std::move(description));
    }
    // One permission with a single peer expands to one rule, hence at(0). The ID is set afterwards
    // so that tests can tell apart rules that are otherwise the same permission.
    auto made = rules::expand("sg-1", egress, {p}).at(0);
    made.rule_id = std::move(id);
    return made;
}

// A single-port permission: the port is both ends of the range, so tcp(22, ...) covers 22 to 22.
Permission tcp(std::int64_t port, std::string cidr) {
    Permission p;
    p.ip_protocol = "tcp";
    p.from_port = port;
    p.to_port = port;
    p.ranges.emplace_back(std::move(cidr), std::nullopt);
    return p;
}

// All protocols ("-1") from a group, with both ports left unset. The group need not exist, which
// lets tests name missing peers.
Permission from_group(std::string group) {
    Permission p;
    p.ip_protocol = "-1";
    p.groups.emplace_back(std::move(group), std::nullopt);
    return p;
}

// Reduces a list to its rule IDs in order, so an expectation checks which rules survived and where
// they stand, not just how many.
std::vector<std::string> ids_of(const std::vector<GroupRule>& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(r.rule_id);
    return out;
}

// The two stored rules differ only in direction. That makes the egress one a decoy: anything aimed
// at the ingress rule must neither match it nor remove it.
TEST(Ec2SecurityGroupRules, MergeAndSubtractMatchByPermissionWithinOneRequestToo) {
    const GroupRule ssh = rule(false, "tcp", 22, 22, "10.0.0.0/8", "sgr-1");
    const GroupRule out = rule(true, "tcp", 22, 22, "10.0.0.0/8", "sgr-2");
    const std::vector<GroupRule> stored{ssh, out};
    const std::string duplicate =
        "the specified rule \"peer: 10.0.0.0/8, TCP, from port: 22, to port: 22, ALLOW\" already "
        "exists";
    const std::string missing =
        "The specified rule does not exist in this security group: peer: 10.0.0.0/8, TCP, from "
        "port: 22, to port: 22, ALLOW";
    const GroupRule web = rule(false, "tcp", 80, 80, "0.0.0.0/0", "sgr-3");
    // Another ID and description: still the same permission.
    const GroupRule ssh_again = rule(false, "tcp", 22, 22, "10.0.0.0/8", "sgr-9", "again");
    const GroupRule web_again = rule(false, "tcp", 80, 80, "0.0.0.0/0", "sgr-4");

    EXPECT_EQ(ids_of(merge(stored, {web})), (std::vector<std::string>{"sgr-1", "sgr-2", "sgr-3"}));
    // The first case collides with a stored rule. The second collides inside the request: web is
    // new to the list, but once appended it is what web_again repeats.
    const struct {
        std::vector<GroupRule> added;
        Refusal refusal;
    } refused_merges[] = {
        {{ssh_again}, {"InvalidPermission.Duplicate", duplicate, 400}},
        {{web, web_again},
         {"InvalidPermission.Duplicate",
          "the specified rule \"peer: 0.0.0.0/0, TCP, from port: 80, to port: 80, ALLOW\" already "
          "exists",
          400}},
    };
    // merge takes its list by value, so stored is the same at the start of each case and the cases
    // do not depend on their order.
    for (const auto& c : refused_merges) {
        EXPECT_EQ(refusal_of([&] { (void)merge(stored, c.added); }), c.refusal);
    }
    // The same permission in the other direction is another rule; ports compare one by one.
    EXPECT_EQ(merge({out}, {ssh}).size(), 2U);
    // ICMP type 8 with no code is not the same permission as type 8 with code 8: an unset second
    // port equals only another unset one.
    EXPECT_EQ(merge({rule(false, "icmp", 8, std::nullopt, "10.0.0.0/8")},
                    {rule(false, "icmp", 8, 8, "10.0.0.0/8")})
                  .size(),
              2U);

    // ssh_again carries "sgr-9", yet "sgr-1" is the rule that goes: the requested rule's own ID
    // and description play no part in the match.
    EXPECT_EQ(ids_of(subtract(stored, {ssh_again})), (std::vector<std::string>{"sgr-2"}));
    // In the first case ssh uses up "sgr-1", and the egress rule left over cannot satisfy
    // ssh_again, so a repeat needs a second stored match. In the second case web was never stored.
    const struct {
        std::vector<GroupRule> removed;
        Refusal refusal;
    } refused_subtractions[] = {
        {{ssh, ssh_again}, {"InvalidPermission.NotFound", missing, 400}},
        {{web},
         {"InvalidPermission.NotFound",
          "The specified rule does not exist in this security group: peer: 0.0.0.0/0, TCP, "
          "from port: 80, to port: 80, ALLOW",
          400}},
    };
    for (const auto& c : refused_subtractions) {
        EXPECT_EQ(refusal_of([&] { (void)subtract(stored, c.removed); }), c.refusal);
    }
    // Taking the middle rule out must leave the others in their stored order.
    const std::vector<GroupRule> three{ssh, web, out};
    EXPECT_EQ(ids_of(subtract(three, {web})), (std::vector<std::string>{"sgr-1", "sgr-2"}));
}

// A VPC made by CreateVpc (with its default group) and the operations on one ledger.
struct Fixture {
    // Both VPCs are recorded before any test makes a group, so every ledger test starts with two
    // default groups, one in each VPC.
    Fixture()
        : ledger(std::make_shared<ledger::Ledger>()),
          ids(std::make_shared<ids::SequentialIds>()),
          groups(ledger, ids) {
        // Shares the ledger and ID source with `groups`, so the groups it records are visible
        // there and IDs come from one sequence.
        vpcs::Vpcs vpcs(ledger, ids);
        vpc = vpcs.record(east, "10.0.0.0/16", "default", {}, false).id;
        other_vpc = vpcs.record(east, "10.1.0.0/16", "default", {}, false).id;
        // At this point the VPC has no group but its default one, so the first match by VPC is
        // enough. The lambda returns a copy of the key, so nothing refers into the ledger once the
        // read ends.
        default_group = ledger->read(east, [&](const Ec2State& s) {
            for (const auto& entry : s.security_groups) {
                if (entry.second->vpc_id == vpc) return entry.first;
            }
            return std::string();
        });
    }

    // Goes through the real create with the VPC always set, so a refused name or VPC throws from
    // here. A request without a VPC has to be built by hand.
    SecurityGroup make(std::string name, const std::string& in_vpc) const {
        NewSecurityGroup request;
        request.name = std::move(name);
        request.description = "d";
        request.vpc_id = in_vpc;
        return groups.create(east, std::move(request));
    }

    // Writes the instance straight into the ledger, in the first VPC and with one group, bypassing
    // any launch checks. "subnet-1" is just a label here; the fixture creates no such subnet.
    void add_instance(const std::string& id, InstanceState state, const std::string& group) {
        ledger->update(east, [&](Editor& e) {
            auto instance = t::instance(id, "subnet-1", vpc, state);
            instance.groups = {{group, "g"}};
            e.insert_new<ledger::Instance>(id, instance);
        });
    }

    // Members are initialised in declaration order, and `groups` is built from the two pointers,
    // so ledger and ids must stay declared above it.
    std::shared_ptr<ledger::Ledger> ledger;
    std::shared_ptr<ids::SequentialIds> ids;
    SecurityGroups groups;
    std::string vpc;
    std::string other_vpc;
    std::string default_group;
};

// Accepted names come first because they set the scene: the listing taken after them is the
// baseline that the refused requests must leave unchanged, and "web" is already taken in the first
// VPC.
TEST(Ec2SecurityGroups, CreateRefusesWhatEc2RefusesAndStoresNothing) {
    Fixture f;
    const auto web = f.make("web", f.vpc);
    // A new group holds a single egress rule and no ingress rule, unlike a VPC's default group,
    // which also admits its own members.
    EXPECT_EQ(web.rules.size(), 1U);
    EXPECT_TRUE(web.rules[0].egress);
    EXPECT_TRUE(web.rules[0].rule_id.starts_with("sgr-"));
    EXPECT_TRUE(web.id.starts_with("sg-"));
    // Names are bytes: another case, a trailing blank, "SG-" and another VPC are all fine.
    const std::vector<std::pair<std::string, std::string>> accepted{
        {"Web", f.vpc},  {"web ", f.vpc}, {"Default", f.vpc},
        {"SG-1", f.vpc}, {"", f.vpc},     {"web", f.other_vpc}};
    for (const auto& named : accepted) {
        EXPECT_NO_THROW((void)f.make(named.first, named.second)) << named.first;
    }
    // Taken after the accepted creations, otherwise those groups would show up as a difference at
    // the end.
    const auto before = f.groups.describe(east, {}, {});
    const auto invalid = [](std::string message) {
        return Refusal{"InvalidParameterValue", std::move(message), 400};
    };
    // Several rows break two rules at once to pin the order of checks. "default" without a VPC
    // reports the VPC; "sg-web" in "vpc-missing" reports the name. An empty VPC ID counts as
    // given, so it is looked up and gives a 404, not "VPCIdNotSpecified".
    const struct {
        std::string name;
        std::optional<std::string> vpc;
        Refusal refusal;
    } cases[] = {
        // The VPC is looked at first, whatever the name.
        {"default", std::nullopt, {"VPCIdNotSpecified", "No default VPC for this user", 400}},
        {"default", f.vpc, invalid("Cannot use reserved security group name: default")},
        {"sg-", f.vpc, invalid("Group names may not be in the format sg-*.")},
        {"sg-web", "vpc-missing", invalid("Group names may not be in the format sg-*.")},
        {"db", "", {"InvalidVpcID.NotFound", "The vpc ID '' does not exist", 404}},
        {"web",
         f.vpc,
         {"InvalidGroup.Duplicate",
          "The security group 'web' already exists for VPC '" + f.vpc + "'", 400}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] {
                      NewSecurityGroup request;
                      request.name = c.name;
                      request.vpc_id = c.vpc;
                      (void)f.groups.create(east, std::move(request));
                  }),
                  c.refusal)
            << c.name;
    }
    EXPECT_EQ(f.groups.describe(east, {}, {}), before);
}

// Walks one group through each kind of reference, adding and removing them one at a time, so every
// change of the answer has a single cause.
TEST(Ec2SecurityGroups, InUseCountsLiveInstancesAndOtherGroupsRules) {
    Fixture f;
    const auto held = f.make("held", f.vpc).id;
    const auto other = f.make("other", f.other_vpc).id;
    // Opens a new read each time, so the answer reflects the changes made just before it.
    const auto in_use_now = [&](const std::string& id) {
        return f.ledger->read(east, [&](const Ec2State& s) { return in_use(s, id); });
    };
    // The default group's own rule references it: not a use.
    EXPECT_FALSE(in_use_now(f.default_group));
    EXPECT_FALSE(in_use_now(held));

    // A terminated instance still lists the group but does not hold it. A stopped one does, since
    // it can be started again.
    f.add_instance("i-1", InstanceState::terminated, held);
    EXPECT_FALSE(in_use_now(held));
    f.add_instance("i-2", InstanceState::stopped, held);
    EXPECT_TRUE(in_use_now(held));
    // "i-1" stays behind, terminated, for the rest of the test, so the later removal also shows
    // that such a record does not block it.
    f.ledger->update(east, [&](Editor& e) { e.erase<ledger::Instance>("i-2"); });
    EXPECT_FALSE(in_use_now(held));

    // A rule of a group in another VPC holds it, in either direction; its own rule does not.
    (void)f.groups.authorize(east, held, false, {from_group(held)});
    EXPECT_FALSE(in_use_now(held));
    (void)f.groups.authorize(east, other, true, {from_group(held)});
    // The holder here is an egress rule of a group in the other VPC, so neither the direction nor
    // the VPC narrows the search for references.
    EXPECT_TRUE(in_use_now(held));
    EXPECT_EQ(
        refusal_of([&] { f.groups.remove(east, held); }),
        (Refusal{"DependencyViolation", "resource " + held + " has a dependent object", 400}));
    f.groups.revoke(east, other, true, {from_group(held)});
    EXPECT_FALSE(in_use_now(held));
    // Succeeds although the group's own rule still names it and a terminated instance still lists
    // it. The second removal finds nothing and is a 404, so deleting is not idempotent.
    f.groups.remove(east, held);
    EXPECT_EQ(refusal_of([&] { f.groups.remove(east, held); }),
              (Refusal{"InvalidGroup.NotFound", "The security group '" + held + "' does not exist",
                       404}));
    // The default group is not in use at this point, so "CannotDelete" comes from its being the
    // default and not from a dependency.
    EXPECT_EQ(refusal_of([&] { f.groups.remove(east, f.default_group); }),
              (Refusal{"CannotDelete",
                       "the specified group: \"" + f.default_group +
                           "\" name: \"default\" cannot be deleted by a user",
                       400}));
}

TEST(Ec2SecurityGroups, AuthorizeAndRevokeAreAllOrNothingInTheirOrderOfChecks) {
    Fixture f;
    const auto g = f.make("web", f.vpc).id;
    // Reads the group's rules afresh and returns them by value, so snapshots taken before and
    // after a call can be compared.
    const auto stored = [&] {
        return f.ledger->read(east,
                              [&](const Ec2State& s) { return s.security_groups.at(g)->rules; });
    };
    const auto added =
        f.groups.authorize(east, g, false, {tcp(22, "10.0.0.0/8"), tcp(80, "0.0.0.0/0")});
    ASSERT_EQ(added.size(), 2U);
    auto rules = stored();
    // Three, because the allow-all egress rule from creation stays first; the authorized rules
    // follow in request order, the same as they were returned.
    ASSERT_EQ(rules.size(), 3U);
    EXPECT_EQ(rules[1], added[0]);
    EXPECT_EQ(rules[2], added[1]);
    EXPECT_NE(added[0].rule_id, added[1].rule_id);

    const auto missing_group = [](const std::string& id) {
        return Refusal{"InvalidGroup.NotFound", "The security group '" + id + "' does not exist",
                       404};
    };
    // Rows with two faults fix which one is reported. The third also repeats the stored port 22
    // rule and names two missing peers, yet the answer is the first missing peer. In the last,
    // port 443 alone would be accepted, so its absence afterwards shows that the whole request was
    // dropped.
    const struct {
        std::string group;
        std::vector<Permission> permissions;
        Refusal refusal;
    } refused[] = {
        // Expansion comes before the group, the group before the peers, the peers before
        // duplicates.
        {"sg-missing",
         {tcp(80, "10.0.0.1/8")},
         {"InvalidParameterValue",
          "Value (10.0.0.1/8) for parameter cidrIp is invalid. This is not a valid CIDR block.",
          400}},
        {"sg-missing", {tcp(22, "10.0.0.0/8"), from_group("sg-nope")}, missing_group("sg-missing")},
        {g,
         {tcp(22, "10.0.0.0/8"), from_group("sg-nope"), from_group("sg-nope2")},
         missing_group("sg-nope")},
        {g,
         {tcp(443, "10.0.0.0/8"), tcp(22, "10.0.0.0/8")},
         {"InvalidPermission.Duplicate",
          "the specified rule \"peer: 10.0.0.0/8, TCP, from port: 22, to port: 22, ALLOW\" already "
          "exists",
          400}},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(
            refusal_of([&] { (void)f.groups.authorize(east, c.group, false, c.permissions); }),
            c.refusal);
    }
    EXPECT_EQ(stored(), rules);
    // Revoke never looks for peers: a missing one is a missing rule; a repeat fails the whole.
    EXPECT_EQ(refusal_of([&] { f.groups.revoke(east, g, false, {from_group("sg-nope")}); }).code,
              "InvalidPermission.NotFound");
    // The first copy matches the one stored port 22 rule and the second finds none left. The
    // stored list must then still hold that rule, as the change is dropped as a whole.
    EXPECT_EQ(refusal_of([&] {
                  f.groups.revoke(east, g, false, {tcp(22, "10.0.0.0/8"), tcp(22, "10.0.0.0/8")});
              }).code,
              "InvalidPermission.NotFound");
    EXPECT_EQ(stored(), rules);
    f.groups.revoke(east, g, false, {tcp(22, "10.0.0.0/8")});
    // Only the port 22 rule at index 1 goes; the egress rule and the port 80 rule keep their IDs
    // and order.
    EXPECT_EQ(stored(), (std::vector<GroupRule>{rules[0], rules[2]}));
    // Authorized again, it is a new rule.
    EXPECT_NE(f.groups.authorize(east, g, false, {tcp(22, "10.0.0.0/8")}).at(0).rule_id,
              rules[1].rule_id);
}

TEST(Ec2SecurityGroups, DescribeSelectsByIdsFiltersAndNames) {
    Fixture f;
    const auto a = f.make("a", f.vpc).id;
    const auto b = f.make("b", f.other_vpc).id;
    const auto names_of = [](const std::vector<SecurityGroup>& groups) {
        std::vector<std::string> out;
        for (const auto& g : groups) out.push_back(g.name);
        return out;
    };
    using Names = std::vector<std::string>;
    // Neither the order of the requested IDs nor the repeated one shows in the result: each group
    // appears once, in ID order.
    EXPECT_EQ(names_of(f.groups.describe(east, {{b, a, b}, {}}, {})), (Names{"a", "b"}));
    // Both VPCs have a group called "default", but the filter keeps only the first VPC's. The
    // order follows the IDs, not the list of names.
    EXPECT_EQ(names_of(f.groups.describe(east, {{}, {{"vpc-id", {f.vpc}}}}, {"a", "default"})),
              (Names{"default", "a"}));
    // Group "b" exists, but the selection picked only "a", so the name is refused as if it did not
    // exist.
    EXPECT_EQ(refusal_of([&] {
                  (void)f.groups.describe(east, {{a}, {}}, {"b"});
              }),
              (Refusal{"InvalidGroup.NotFound", "The security group 'b' does not exist", 404}));
    EXPECT_EQ(refusal_of([&] {
                  (void)f.groups.describe(east, {{}, {{"owner-id", {"x"}}}}, {});
              }),
              (Refusal{"InvalidParameterValue", "The filter 'owner-id' is invalid", 400}));
    // With names the page is cut from the whole listing.
    const auto page = f.groups.page(east, {}, {"b", "a", "default"}, {1, std::nullopt});
    // Four groups match, as "default" names one in each VPC. A limit of one therefore returns a
    // single group and a token for the rest.
    ASSERT_EQ(page.items.size(), 1U);
    EXPECT_TRUE(page.next_token.has_value());
}

// Checks the direct read of named groups against a plain reference: filtering the full rule
// listing must give the same rules in the same order.
TEST(Ec2SecurityGroups, RulesOfNamedGroupsAreWhatTheWholeListingHolds) {
    Fixture f;
    const auto a = f.make("a", f.vpc).id;
    const auto b = f.make("b", f.vpc).id;
    (void)f.groups.authorize(east, a, false, {tcp(22, "10.0.0.0/8"), from_group(b)});
    const auto all = f.groups.describe_rules(east, {});
    // Each default group has an ingress and an egress rule, "a" has its egress rule plus the two
    // authorized ones, and "b" has just its egress rule: eight in all.
    ASSERT_EQ(all.size(), 2U + 3U + 1U + 2U);  // two default groups, a, b
    const auto whole = [&](const std::vector<models::ec2::catalog::DescribeFilter>& wanted) {
        return filters::keep_matching(all, wanted);
    };
    // Covers plain IDs, IDs out of order with an unknown one among them, wildcards that cannot be
    // looked up as keys, a second filter on top of the IDs, and no group filter at all. An unknown
    // group ID in a filter matches nothing and is not an error.
    const std::vector<std::vector<models::ec2::catalog::DescribeFilter>> selections{
        {{"group-id", {a}}},
        {{"group-id", {b, a, "sg-none"}}},
        {{"group-id", {"sg-*"}}},
        {{"group-id", {a}}, {"security-group-rule-id", {all.back().rule_id, all[3].rule_id}}},
        {{"group-id", {"*" + a.substr(4)}}},
        {{"tag-key", {"x"}}},
    };
    for (const auto& filters : selections) {
        EXPECT_EQ(f.groups.describe_rules(east, {{}, filters}), whole(filters))
            << filters.front().values.front();
    }
    // The selection's IDs are rule IDs in this operation, not group IDs. Unlike an unknown filter
    // value, an unknown ID given this way is refused.
    EXPECT_EQ(f.groups.describe_rules(east, {{all[4].rule_id}, {}}),
              (std::vector<GroupRule>{all[4]}));
    EXPECT_EQ(refusal_of([&] {
                  (void)f.groups.describe_rules(east, {{"sgr-none"}, {}});
              }),
              (Refusal{"InvalidSecurityGroupRuleId.NotFound",
                       "The security group rule ID 'sgr-none' does not exist", 404}));
    // An unknown name is refused when a rule reaches it, even after a group-id filter.
    EXPECT_EQ(refusal_of([&] {
                  (void)f.groups.describe_rules(east, {{}, {{"group-id", {a}}, {"bad", {"x"}}}});
              }).message,
              "The filter 'bad' is invalid");
    // "sg-none" leaves no rule for the second filter to be tried on, so its unknown name goes
    // unreported and the result is simply empty.
    EXPECT_TRUE(
        f.groups.describe_rules(east, {{}, {{"group-id", {"sg-none"}}, {"bad", {"x"}}}}).empty());
}

}  // namespace
}  // namespace quoravin::services::ec2::security_groups
