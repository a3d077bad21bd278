/*
 * Checks listener rules from the pure functions up to the stored ones. Two tables drive validation
 * and matching without any state. The fixture tests then create, list, modify, reorder and delete
 * rules through ListenerRules in a small world with one balancer, two groups and a listener.
 * Refusals are compared as whole values, so a test fails when a different check fires, and several
 * tests read the rules back after a refusal to show that nothing changed.
 */
#include "services/elbv2/rules.hpp"

#include <gtest/gtest.h>

#include "test_support/elbv2_world.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::elbv2 {
namespace {
namespace rules_cases {

using namespace test_support::elbv2_refusals;

// These refusals carry the exact message, which tells the validation steps apart, as they all
// raise the same kind of error.
const auto priority_or_conditions = invalid("Invalid rule priority or conditions");
const auto one_each =
    invalid("Only one host-header and path-pattern condition with up to three values is supported");
const auto bad_value = invalid("Invalid rule condition value");
const auto too_many = invalid("Too many condition values or wildcards");

// These builders spell the field names correctly; rows that need a wrong name write the condition
// out in full.
RuleCondition host(std::vector<std::string> values) { return {"host-header", std::move(values)}; }
RuleCondition path(std::vector<std::string> values) { return {"path-pattern", std::move(values)}; }

TEST(Elbv2RuleValidation, RefusesWithTheFirstFailure) {
    const struct {
        // Both ends of the range are covered: 1 and 50000 pass, 0 and 50001 are refused.
        std::uint16_t priority;
        // The lengths sit on the limit: "/" with 127 letters is 128 characters and passes, one
        // letter more is refused. The row with path, host and path repeats a field, but it already
        // fails on having three conditions.
        std::vector<RuleCondition> conditions;
        std::optional<Refusal> refusal;
    } cases[] = {
        {1, {path({"/"})}, std::nullopt},
        {50000, {host({"a.test"}), path({"/a", "/b", "/c"})}, std::nullopt},
        {0, {path({"/"})}, priority_or_conditions},
        {50001, {path({"/"})}, priority_or_conditions},
        {5, {}, priority_or_conditions},
        {5, {path({"/"}), host({"a.b"}), path({"/"})}, priority_or_conditions},
        {5, {host({"a.b"}), host({"c.d"})}, one_each},
        {5, {{"Host-Header", {"a.b"}}}, one_each},
        {5, {{"http-header", {"a"}}}, one_each},
        {5, {path({"/1", "/2", "/3", "/4"})}, one_each},
        {5, {path({})}, one_each},
        {5, {host({"localhost"})}, bad_value},
        {5, {host({"a_b.test"})}, bad_value},
        {5, {path({"api"})}, bad_value},
        {5, {path({""})}, bad_value},
        {5, {path({"/" + std::string(128, 'a')})}, bad_value},
        {5, {path({"/" + std::string(127, 'a')})}, std::nullopt},
        {5, {path({"/a b"})}, bad_value},
        {5, {path({"/caf\xc3\xa9"})}, bad_value},
        {5, {host({"a.b", "c.d", "e.f"}), path({"/1", "/2", "/3"})}, too_many},
        {5, {host({"*.?.test"}), path({"/*?*", "/**"})}, too_many},    // six wildcards
        {5, {host({"*.?.test"}), path({"/*?", "/*"})}, std::nullopt},  // five
        // The first failing value decides, even before a count would.
        {5, {path({"/*", "/*", "bad"}), host({"a.b", "c.d", "e.f"})}, bad_value},
    };
    for (const auto& c : cases) {
        if (c.refusal) {
            EXPECT_EQ(refusal_of([&] { rules::validate(c.priority, c.conditions); }), *c.refusal)
                << c.priority;
        } else {
            EXPECT_NO_THROW(rules::validate(c.priority, c.conditions));
        }
    }
}

TEST(Elbv2RuleMatching, AnchoredWildcardsWithHostsInAnyCase) {
    // The rule has no ARN, listener or group, because matches() reads nothing but the conditions.
    const auto rule_of = [](std::vector<RuleCondition> conditions) {
        ListenerRule rule;
        rule.conditions = std::move(conditions);
        rule.priority = 1;
        return rule;
    };
    // Patterns must cover the whole text. "*.x.test" refuses "x.test" because its first dot finds
    // no partner, and "a?.test" refuses "abc.test" because "?" takes the "b" and the dot then
    // meets "c". A condition with no values, which validate would refuse, is built here directly
    // and matches nothing.
    const struct {
        std::vector<RuleCondition> conditions;
        std::string host, path;
        bool matched;
    } cases[] = {
        {{}, "any.test", "/x", true},
        {{host({"*.x.test"})}, "api.x.test", "/", true},
        {{host({"*.x.test"})}, "API.X.Test", "/", true},
        {{host({"*.X.TEST"})}, "a.b.x.test", "/", true},
        {{host({"*.x.test"})}, "x.test", "/", false},
        {{host({"*.x.test"})}, "api.x.test.evil", "/", false},
        {{host({"a?.test"})}, "ab.test", "/", true},
        {{host({"a?.test"})}, "a.test", "/", false},
        {{host({"a?.test"})}, "abc.test", "/", false},
        {{path({"/*"})}, "h.test", "/", true},
        {{path({"/*"})}, "h.test", "/any/thing", true},
        {{path({"/api/*"})}, "h.test", "/API/x", false},
        {{path({"/api/*"})}, "h.test", "/api/", true},
        {{path({"/a.c"})}, "h.test", "/abc", false},  // "." is itself
        {{path({"/a*b*c"})}, "h.test", "/axxbyyc", true},
        {{path({"/a*b*c"})}, "h.test", "/axxbyy", false},
        {{path({"/x", "/y"})}, "h.test", "/y", true},
        {{host({"a.test"}), path({"/x"})}, "a.test", "/y", false},
        {{host({"a.test"}), path({"/x"})}, "A.test", "/x", true},
        {{{"path-pattern", {}}}, "h.test", "/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules::matches(rule_of(c.conditions), c.host, c.path), c.matched)
            << c.host << " " << c.path;
    }
}

class Elbv2Rules : public ::testing::Test {
  protected:
    // The listener needs the balancer and its default group first. Rules mostly point to `other`,
    // so a result shows whether a rule or the default was used.
    void SetUp() override {
        web = world.balancer();
        api = world.group("api");
        other = world.group("other");
        listener = world.listener(web.arn, api.arn);
    }
    // Always acts on the fixture's listener; tests that need a second listener call create()
    // themselves.
    ListenerRule rule(std::uint16_t priority, std::vector<RuleCondition> conditions,
                      const std::string& group_arn) {
        return elbv2().listener_rules().create(world.east, listener.arn, priority, conditions,
                                               group_arn);
    }
    // Keeps the missing priority of a default rule as an empty value, so its place in the list can
    // be checked as well.
    std::vector<std::optional<std::uint16_t>> priorities(const std::vector<ListenerRule>& rules) {
        std::vector<std::optional<std::uint16_t>> found;
        for (const auto& r : rules) found.push_back(r.priority);
        return found;
    }
    Elbv2& elbv2() { return *world.elbv2; }

    test_support::Elbv2World world;
    LoadBalancer web;
    TargetGroup api, other;
    Listener listener;
};

TEST_F(Elbv2Rules, CreatedRulesAreListedByPriorityThenTheDefault) {
    // The rule with priority 10 is created before the one with 5, so the expected order can't be
    // the order of creation.
    const auto ten = rule(10, {path({"/b"})}, other.arn);
    const auto five = rule(5, {path({"/api/*"})}, other.arn);
    EXPECT_NE(five.arn.find(":listener-rule/app/rule/"), std::string::npos);
    EXPECT_EQ(five.priority, 5);
    const auto listed = elbv2().listener_rules().list(world.east, listener.arn, {});
    EXPECT_EQ(priorities(listed), (std::vector<std::optional<std::uint16_t>>{5, 10, std::nullopt}));
    // The expected default rule is computed from the fixture's listener and compared whole, since
    // it is not a stored record.
    EXPECT_EQ(listed.back(), rules::default_rule(listener));
    EXPECT_EQ(listed.back().arn, listener.arn + "/default");
    EXPECT_EQ(listed.back().target_group_arn, api.arn);
    // The default rule is asked for first and must still come last.
    EXPECT_EQ(elbv2().listener_rules().list(world.east, std::nullopt,
                                            {listener.arn + "/default", ten.arn}),
              (std::vector{ten, rules::default_rule(listener)}));
    const auto either = invalid("Specify ListenerArn or RuleArns");
    // Giving both selectors and giving neither are refused with the same message.
    EXPECT_EQ(
        refusal_of([&] { elbv2().listener_rules().list(world.east, listener.arn, {ten.arn}); }),
        either);
    EXPECT_EQ(refusal_of([&] { elbv2().listener_rules().list(world.east, std::nullopt, {}); }),
              either);
    EXPECT_EQ(
        refusal_of([&] { elbv2().listener_rules().list(world.east, listener.arn + "x", {}); }),
        resource("ListenerNotFound"));
    EXPECT_EQ(refusal_of([&] {
                  elbv2().listener_rules().list(world.east, std::nullopt, {ten.arn + "x"});
              }),
              resource("RuleNotFound"));
}

TEST_F(Elbv2Rules, PrioritiesAreUniquePerListenerAndAListenerHoldsAHundredRules) {
    // Takes priority 5 on the fixture's listener, so the next call can fail only because of the
    // number; its path differs.
    rule(5, {path({"/a"})}, other.arn);
    EXPECT_EQ(refusal_of([&] { rule(5, {path({"/b"})}, other.arn); }), resource("PriorityInUse"));
    const auto second = world.listener(world.balancer("second").arn, api.arn);
    // The same number is accepted here because it belongs to another listener.
    elbv2().listener_rules().create(world.east, second.arn, 5, {path({"/a"})}, other.arn);
    // Priorities 6 to 104 add 99 rules to the one at 5, which brings the listener to exactly 100.
    for (std::uint16_t p = 6; p < 105; ++p) rule(p, {path({"/a"})}, other.arn);
    // Priority 200 is free, so only the number of rules can cause this refusal.
    EXPECT_EQ(refusal_of([&] { rule(200, {path({"/a"})}, other.arn); }), resource("TooManyRules"));
    // This group lies in a different VPC from the balancers, which only matters once a rule tries
    // to use it.
    const auto far = elbv2().target_groups().create(world.east, "far", world.other_vpc, 80, {});
    EXPECT_EQ(refusal_of([&] {
                  elbv2().listener_rules().create(world.east, second.arn, 9, {path({"/a"})},
                                                  far.arn);
              }),
              invalid("Target group and load balancer must share a VPC"));
    // The group is still in the wrong VPC, but priority 0 is reported, because the arguments are
    // validated before the state is consulted.
    EXPECT_EQ(refusal_of([&] {
                  elbv2().listener_rules().create(world.east, second.arn, 0, {path({"/a"})},
                                                  far.arn);
              }),
              priority_or_conditions);
}

TEST_F(Elbv2Rules, ModifyAndDeleteRefuseDefaultRulesAndKeepThePriority) {
    const auto five = rule(5, {path({"/a"})}, api.arn);
    // The tag is set before the change and counted after it, which shows that storing a modified
    // rule keeps the tags of its ARN.
    elbv2().metadata().change_tags(world.east, {five.arn}, {{"k", "v"}}, {});
    const auto modified = elbv2().listener_rules().modify(world.east, five.arn,
                                                          std::vector{host({"h.test"})}, other.arn);
    EXPECT_EQ(modified.priority, 5);
    EXPECT_EQ(modified.conditions, std::vector{host({"h.test"})});
    EXPECT_EQ(modified.target_group_arn, other.arn);
    EXPECT_EQ(elbv2().metadata().tags(world.east, {five.arn})[0].second.size(), 1u);
    // The group in this call would be acceptable; only the host without a dot is wrong. The
    // listing that follows shows the group was not changed either.
    EXPECT_EQ(refusal_of([&] {
                  elbv2().listener_rules().modify(world.east, five.arn,
                                                  std::vector{host({"nodot"})}, api.arn);
              }),
              bad_value);
    EXPECT_EQ(elbv2().listener_rules().list(world.east, std::nullopt, {five.arn})[0], modified);
    const auto default_arn = listener.arn + "/default";
    // The group is valid, so the refusal is due to the rule being the default one.
    EXPECT_EQ(refusal_of([&] {
                  elbv2().listener_rules().modify(world.east, default_arn, std::nullopt, api.arn);
              }),
              resource("OperationNotPermitted"));
    EXPECT_EQ(refusal_of([&] { elbv2().listener_rules().remove(world.east, default_arn); }),
              resource("OperationNotPermitted"));
    // The reordering call looks up stored rules only, so here a default rule is simply not found,
    // unlike in modify and remove.
    EXPECT_EQ(refusal_of([&] {
                  elbv2().listener_rules().set_priorities(world.east, {{default_arn, 3}});
              }),
              resource("RuleNotFound"));
    elbv2().listener_rules().remove(world.east, five.arn);
    EXPECT_EQ(refusal_of([&] { elbv2().listener_rules().remove(world.east, five.arn); }),
              resource("RuleNotFound"));
    // Nothing is to be changed, yet the rule must still exist.
    EXPECT_EQ(refusal_of([&] {
                  elbv2().listener_rules().modify(world.east, five.arn, std::nullopt, std::nullopt);
              }),
              resource("RuleNotFound"));
}

TEST_F(Elbv2Rules, SetRulePrioritiesTakesEffectWholeOrNotAtAll) {
    const auto a = rule(1, {path({"/a"})}, api.arn);
    const auto b = rule(2, {path({"/b"})}, api.arn);
    const auto c = rule(3, {path({"/c"})}, api.arn);
    // Each rule takes the number the other holds, which works only if the request is judged as a
    // whole and not one pair at a time.
    const auto swapped =
        elbv2().listener_rules().set_priorities(world.east, {{a.arn, 2}, {b.arn, 1}});
    ASSERT_EQ(swapped.size(), 2u);
    // The reply follows the order of the request, not that of the new priorities.
    EXPECT_EQ(swapped[0].arn, a.arn);
    EXPECT_EQ(swapped[0].priority, 2);
    EXPECT_EQ(swapped[1].priority, 1);
    // After the swap b holds 1, a holds 2 and c holds 3. Each refused request below must leave
    // exactly this list.
    const auto before = elbv2().listener_rules().list(world.east, listener.arn, {});
    const struct {
        // In most refused rows the first pair is valid by itself, so a call that stored pairs one
        // by one would leave a at 7 and the comparison would show it.
        std::vector<std::pair<std::string, std::uint16_t>> pairs;
        Refusal refusal;
    } cases[] = {
        {{}, invalid("Specify distinct rule ARNs")},
        {{{a.arn, 7}, {a.arn, 8}}, invalid("Specify distinct rule ARNs")},
        {{{a.arn, 7}, {b.arn, 3}}, resource("PriorityInUse")},  // c holds 3
        {{{a.arn, 7}, {b.arn, 7}}, resource("PriorityInUse")},
        {{{a.arn, 7}, {c.arn + "x", 8}}, resource("RuleNotFound")},
        {{{a.arn, 7}, {b.arn, 0}}, priority_or_conditions},
    };
    // The loop variable hides the rule `c`; the table was built before the loop, so its rows still
    // refer to the rule.
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { elbv2().listener_rules().set_priorities(world.east, c.pairs); }),
                  c.refusal);
        EXPECT_EQ(elbv2().listener_rules().list(world.east, listener.arn, {}), before);
    }
    // The same priority on another listener is no conflict.
    const auto second = world.listener(world.balancer("second").arn, api.arn);
    const auto d =
        elbv2().listener_rules().create(world.east, second.arn, 9, {path({"/d"})}, api.arn);
    // One call moves rules of two listeners. Rule a takes 9 while d still holds 9 on the second
    // listener, and d takes 2, the number a is giving up on the first.
    elbv2().listener_rules().set_priorities(world.east, {{a.arn, 9}, {d.arn, 2}});
    // A freed priority can be taken again.
    rule(2, {path({"/e"})}, api.arn);
    // Comes last so that it covers the swap, the refused requests, the move across listeners and
    // the reuse of a priority.
    EXPECT_TRUE(elbv2().indexes_hold());
}

TEST_F(Elbv2Rules, TheMatchingRuleOfSmallestPriorityChoosesTheGroup) {
    const auto third = world.group("third");
    // The broader rule is created first but ranks second, so the order of creation can't explain
    // the result.
    rule(20, {path({"/api/*"})}, third.arn);
    rule(10, {host({"*.x.test"}), path({"/api/*"})}, other.arn);
    // The first request fits both rules and goes to the one at 10. The second fails on the host
    // and falls to the rule at 20, and the third matches neither and reaches the listener's
    // default group.
    const struct {
        std::string host, path, group;
    } cases[] = {
        {"a.x.test", "/api/v1", other.arn},
        {"a.y.test", "/api/v1", third.arn},
        {"a.x.test", "/web", api.arn},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(elbv2().listener_rules().choose_group(world.east, listener.arn, c.host, c.path),
                  c.group)
            << c.host << c.path;
    }
    // The first listed rule is the one at 10. Moving it to 30 puts it behind the rule at 20, so
    // the same request now goes to the third group.
    elbv2().listener_rules().set_priorities(
        world.east, {{elbv2().listener_rules().list(world.east, listener.arn, {})[0].arn, 30}});
    EXPECT_EQ(
        elbv2().listener_rules().choose_group(world.east, listener.arn, "a.x.test", "/api/v1"),
        third.arn);
    // An unknown listener gives an empty result here, while list() throws for one.
    EXPECT_FALSE(elbv2().listener_rules().choose_group(world.east, listener.arn + "x", "a", "/"));
}

}  // namespace rules_cases
}  // namespace
}  // namespace quoravin::services::elbv2
