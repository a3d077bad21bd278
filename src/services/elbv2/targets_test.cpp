/*
 * Checks target group membership through the service's own calls: which addresses a registration
 * accepts, what health reports for targets that are registered, unknown or removed, and how
 * targets pushed by ECS services combine with those registered by hand. Each test gets a new world
 * with one group, whose ARN the fixture's helpers pass along. Calls on a group that does not exist
 * are written out in full, with "x" added to that ARN. Registrations are read back through health,
 * so the expectations also fix the order in which it lists targets.
 */
#include <array>
#include <gtest/gtest.h>

#include "test_support/elbv2_world.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::elbv2 {
namespace {
namespace targets_cases {

using namespace test_support::elbv2_refusals;

const auto not_found = resource("TargetGroupNotFound");
const std::string service = "arn:aws:ecs:us-east-1:123456789012:service/c/web";

class Elbv2Targets : public ::testing::Test {
  protected:
    void SetUp() override { api = world.group(); }
    Elbv2& elbv2() { return *world.elbv2; }
    // Registers the whole list in one call, or deregisters it when `add` is false.
    void change(std::vector<Target> targets, bool add = true) {
        elbv2().targets().change(world.east, api.arn, targets, add);
    }
    // An empty list asks for every target the group has; a list with entries asks for just those,
    // in the order given.
    std::vector<TargetHealth> health(std::vector<Target> targets = {}) {
        return elbv2().targets().health(world.east, api.arn, targets);
    }
    // Drops state and probe details, so a comparison covers which targets are listed and in what
    // order.
    std::vector<Target> targets_of(const std::vector<TargetHealth>& entries) {
        std::vector<Target> targets;
        for (const auto& e : entries) targets.push_back(e.target);
        return targets;
    }

    test_support::Elbv2World world;
    TargetGroup api;
};

TEST_F(Elbv2Targets, AddressesMustBeCanonicalUsableIpv4WithAPort) {
    const auto not_ipv4 = invalid("IP targets must be IPv4 addresses");
    const auto unusable = invalid("Invalid target address or port");
    const struct {
        Target target;
        std::optional<Refusal> refusal;
    } cases[] = {
        {{"127.0.0.1", 80}, std::nullopt}, {{"10.0.1.4", 80}, std::nullopt},
        {{"localhost", 80}, not_ipv4},     {{"127.1", 80}, not_ipv4},
        {{"127.0.0.01", 80}, not_ipv4},    {{"::1", 80}, not_ipv4},
        {{" 127.0.0.1", 80}, not_ipv4},    {{"", 80}, not_ipv4},
        {{"224.0.0.1", 80}, unusable},     {{"239.255.255.255", 80}, unusable},
        {{"0.0.0.0", 80}, unusable},       {{"255.255.255.255", 80}, unusable},
        {{"127.0.0.1", 0}, unusable},
    };
    for (const auto& c : cases) {
        if (c.refusal) {
            EXPECT_EQ(refusal_of([&] {
                          change({{"127.0.0.9", 80}, c.target});
                      }),
                      *c.refusal)
                << c.target.id;
        } else {
            EXPECT_NO_THROW(change({c.target})) << c.target.id;
        }
    }
    // Failed calls registered nothing, not even their valid first target.
    EXPECT_EQ(targets_of(health()), (std::vector<Target>{{"10.0.1.4", 80}, {"127.0.0.1", 80}}));
    // The target is valid here, so the refusal can come from the group's ARN alone.
    EXPECT_EQ(refusal_of([&] {
                  elbv2().targets().change(world.east, api.arn + "x", {{"127.0.0.1", 80}}, true);
              }),
              not_found);
    EXPECT_EQ(refusal_of([&] { elbv2().targets().health(world.east, api.arn + "x", {}); }),
              not_found);
}

TEST_F(Elbv2Targets, HealthEntriesFollowRegistrations) {
    change({{"127.0.0.5", 80}, {"127.0.0.5", 80}, {"127.0.0.5", 8080}, {"10.0.1.4", 80}});
    const auto entries = health();
    ASSERT_EQ(entries.size(), 3u);
    // Registered last yet listed first: the listing is sorted by target and does not follow the
    // order of registration.
    EXPECT_EQ(entries[0].target, (Target{"10.0.1.4", 80}));
    EXPECT_EQ(entries[0].state, "unhealthy");
    EXPECT_EQ(entries[0].reason, "Target.IpUnusable");
    EXPECT_EQ(entries[0].description, "Only targets in 127.0.0.0/8 are reached");
    EXPECT_EQ(entries[1].state, "initial");
    EXPECT_EQ(entries[1].reason, "Elb.InitialHealthChecking");
    EXPECT_EQ(entries[1].description, "Elb.InitialHealthChecking");
    EXPECT_EQ(entries[1].successes, 0u);
    EXPECT_FALSE(entries[1].last_probe);
    // The same address on ports 80 and 8080, so a probe belongs to the address and port together.
    EXPECT_NE(entries[1].probe_id, entries[2].probe_id);
    // Named targets in the order named; one that is not registered reads "unused".
    const auto named = health({{"127.0.0.6", 80}, {"127.0.0.5", 8080}});
    EXPECT_EQ(targets_of(named), (std::vector<Target>{{"127.0.0.6", 80}, {"127.0.0.5", 8080}}));
    EXPECT_EQ((std::array{named[0].state, named[0].reason, named[0].description}),
              (std::array<std::string, 3>{"unused", "Target.NotRegistered",
                                          "Target is not registered to the target group"}));
    EXPECT_EQ(named[1].state, "initial");
    change({{"127.0.0.5", 8080}, {"127.0.0.7", 80}}, false);  // one never registered
    EXPECT_EQ(targets_of(health()), (std::vector<Target>{{"10.0.1.4", 80}, {"127.0.0.5", 80}}));
    EXPECT_EQ(health({{"127.0.0.5", 8080}})[0].state, "unused") << "deregistered";
    // The probe id shows whether an entry survived: registering a target again keeps its entry,
    // while removing and adding it makes a new one.
    const auto kept = health({{"127.0.0.5", 80}})[0].probe_id;
    change({{"127.0.0.5", 80}});
    EXPECT_EQ(health({{"127.0.0.5", 80}})[0].probe_id, kept);
    change({{"127.0.0.5", 80}}, false);
    change({{"127.0.0.5", 80}});
    EXPECT_NE(health({{"127.0.0.5", 80}})[0].probe_id, kept) << "a new entry after re-adding";
}

TEST_F(Elbv2Targets, EcsServicesPushTheirTasksOnlyWhileAttached) {
    const auto other = "arn:aws:ecs:us-east-1:123456789012:service/c/other";
    // A push from a service that is not attached is dropped without an error, and it is not kept
    // for a later attach.
    elbv2().targets().sync_service(world.east, api.arn, service, {{"127.0.0.2", 80}});
    EXPECT_TRUE(health().empty()) << "not attached";
    EXPECT_NO_THROW(elbv2().targets().validate_group(world.east, api.arn));
    EXPECT_EQ(refusal_of([&] { elbv2().targets().validate_group(world.east, api.arn + "x"); }),
              not_found);
    EXPECT_EQ(
        refusal_of([&] { elbv2().targets().attach_service(world.east, api.arn + "x", service); }),
        not_found);
    elbv2().targets().attach_service(world.east, api.arn, service);
    elbv2().targets().attach_service(world.east, api.arn, other);
    elbv2().targets().sync_service(world.east, api.arn, service,
                                   {{"127.0.0.2", 80}, {"127.0.0.3", 80}});
    elbv2().targets().sync_service(world.east, api.arn, other, {{"127.0.0.3", 80}});
    change({{"127.0.0.2", 80}});
    EXPECT_EQ(targets_of(health()), (std::vector<Target>{{"127.0.0.2", 80}, {"127.0.0.3", 80}}));
    EXPECT_EQ(health()[0].state, "initial");
    // Attaching again keeps the pushed targets.
    elbv2().targets().attach_service(world.east, api.arn, service);
    EXPECT_EQ(health().size(), 2u);
    // An empty push withdraws all that `service` had pushed. Each target stays through its other
    // holder.
    elbv2().targets().sync_service(world.east, api.arn, service, {});
    EXPECT_EQ(health().size(), 2u) << "registered and pushed by the other service";
    elbv2().targets().detach_service(world.east, api.arn, other);
    EXPECT_EQ(targets_of(health()), (std::vector<Target>{{"127.0.0.2", 80}}));
    // Detaching twice, and detaching or syncing on an unknown group, must pass quietly; an
    // exception here would fail the test. Attaching and validating refuse such a group.
    elbv2().targets().detach_service(world.east, api.arn, other);
    elbv2().targets().detach_service(world.east, api.arn + "x", service);
    elbv2().targets().sync_service(world.east, api.arn + "x", service, {{"127.0.0.9", 80}});
    elbv2().targets().detach_service(world.east, api.arn, service);
    EXPECT_NO_THROW(elbv2().target_groups().remove(world.east, api.arn)) << "no service holds it";
}

}  // namespace targets_cases
}  // namespace
}  // namespace quoravin::services::elbv2
