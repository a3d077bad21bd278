#include "services/ec2/default_network.hpp"
#include "test_support/ec2_components.hpp"
#include "services/ec2/names.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ec2::default_network {
namespace {

using nlohmann::json;

struct Fixture {
    Fixture()
        : ledger(std::make_shared<ledger::Ledger>()),
          ids(std::make_shared<ids::SequentialIds>()),
          vpcs(ledger, ids),
          subnets(ledger, ids),
          network(vpcs, subnets) {
        ledger->observe(events.hub);
    }

    t::Ec2Events events;
    std::shared_ptr<ledger::Ledger> ledger;
    std::shared_ptr<ids::SequentialIds> ids;
    vpcs::Vpcs vpcs;
    subnets::Subnets subnets;
    DefaultNetwork network;
};

Cidr cidr(const char* text) { return *Cidr::parse(text); }

TEST(Ec2DefaultNetwork, MakesTheVpcAndThreePublicSubnetsInSevenChanges) {
    Fixture f;
    const DefaultNetworkRecords made =
        f.network.create(RegionCatalog({Region("eu-west-1"), east}));

    EXPECT_TRUE(made.vpc.id.starts_with("vpc-")) << made.vpc.id;
    EXPECT_EQ(made.vpc.cidr, cidr("172.31.0.0/16"));
    EXPECT_EQ(made.vpc.instance_tenancy, "default");
    EXPECT_TRUE(made.vpc.is_default);
    EXPECT_TRUE(made.vpc.tags.empty());

    struct Expected {
        const char* zone;
        const char* block;
    };
    const Expected expected[] = {{"us-east-1a", "172.31.0.0/20"},
                                 {"us-east-1b", "172.31.16.0/20"},
                                 {"us-east-1c", "172.31.32.0/20"}};
    ASSERT_EQ(made.subnets.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Subnet& s = made.subnets[i];
        SCOPED_TRACE(expected[i].zone);
        EXPECT_TRUE(s.id.starts_with("subnet-")) << s.id;
        EXPECT_EQ(s.vpc_id, made.vpc.id);
        EXPECT_EQ(s.availability_zone, expected[i].zone);
        EXPECT_EQ(s.cidr, cidr(expected[i].block));
        EXPECT_TRUE(s.map_public_ip_on_launch);
        EXPECT_EQ(s.available_ip_address_count, 4091u);
        EXPECT_TRUE(s.tags.empty());
    }

    // The ledger holds exactly what was returned, plus the VPC's three companions.
    f.ledger->read(east, [&](const Ec2State& s) {
        ASSERT_EQ(s.vpcs.size(), 1u);
        EXPECT_EQ(*s.vpcs.at(made.vpc.id), made.vpc);
        ASSERT_EQ(s.subnets.size(), 3u);
        for (const Subnet& subnet : made.subnets) EXPECT_EQ(*s.subnets.at(subnet.id), subnet);
        EXPECT_EQ(s.security_groups.size(), 1u);
        EXPECT_EQ(s.route_tables.size(), 1u);
        ASSERT_EQ(s.network_acls.size(), 1u);
        EXPECT_EQ(s.network_acls.begin()->second->associations.size(), 3u);
    });

    // The events tell the seven changes apart: the VPC's (four resources), then per subnet its
    // creation (the subnet and the ACL it joins) followed by its attribute change (the subnet).
    const auto events = f.events.take();
    ASSERT_EQ(events.size(), 4u + 3u * 3u);
    EXPECT_EQ(events[0], t::network_event("vpc", made.vpc.id));
    const std::string acl_arn = events[2][2];
    EXPECT_EQ(events[2], t::network_event("network-acl", acl_arn.substr(acl_arn.rfind('/') + 1)));
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& id = made.subnets[i].id;
        EXPECT_EQ(events[4 + 3 * i], t::network_event("subnet", id)) << i;
        EXPECT_EQ(events[5 + 3 * i], events[2]) << i;
        EXPECT_EQ(events[6 + 3 * i], t::network_event("subnet", id)) << i;
    }
}

TEST(Ec2DefaultNetwork, WithoutUsEast1RefusesAndMakesNothing) {
    Fixture f;
    for (const RegionCatalog& regions :
         {RegionCatalog(), RegionCatalog({Region("us-west-2"), Region("us-east-2")})}) {
        EXPECT_EQ(test_support::refusal_of([&] { f.network.create(regions); }),
                  (test_support::Refusal{
                      "InvalidRegion", "The region 'us-east-1' is not enabled on this installation",
                      400}));
    }
    for (const Region& region : {east, Region("us-west-2")})
        f.ledger->read(region, [](const Ec2State& s) {
            EXPECT_TRUE(s.vpcs.empty());
            EXPECT_TRUE(s.subnets.empty());
        });
    EXPECT_TRUE(f.events.take().empty());
}

// A second run is not refused: it adds another default VPC, and its subnets do not clash with
// the first run's because they belong to the new VPC.
TEST(Ec2DefaultNetwork, EachRunAddsAnotherNetwork) {
    Fixture f;
    const RegionCatalog regions({east});
    const auto first = f.network.create(regions);
    const auto second = f.network.create(regions);
    EXPECT_NE(first.vpc.id, second.vpc.id);
    f.ledger->read(east, [](const Ec2State& s) {
        EXPECT_EQ(s.vpcs.size(), 2u);
        EXPECT_EQ(s.subnets.size(), 6u);
    });
}

}  // namespace
}  // namespace quoravin::services::ec2::default_network
