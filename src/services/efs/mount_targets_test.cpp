#include <gtest/gtest.h>

#include "services/clock/clock.hpp"
#include "services/ec2/default_network.hpp"
#include "services/ec2/ec2.hpp"
#include "services/ec2/security_groups.hpp"
#include "services/ec2/subnets.hpp"
#include "services/ec2/vpcs.hpp"
#include "services/efs/efs.hpp"
#include "test_support/efs_world.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::efs {
namespace {
namespace mount_targets_cases {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

const Region target_region("us-east-1");
const Refusal conflict{"MountTargetConflict",
                       "Targets require one VPC and one target per availability zone", 409};

std::shared_ptr<ec2::Ec2> network() {
    return std::make_shared<ec2::Ec2>(
        test_support::EfsWorld::account, RegionCatalog({target_region}),
        std::map<std::string, std::string>{}, std::make_shared<ids::SequentialIds>(),
        std::make_shared<clock::ManualClock>());
}

class EfsMountTargets : public ::testing::Test {
  protected:
    void SetUp() override {
        world.started();
        const auto made =
            ec2::default_network::DefaultNetwork(*ec2).create(RegionCatalog({target_region}));
        subnets = made.subnets;
        vpc = made.vpc.id;
        ASSERT_EQ(subnets.size(), 3u);
        other_vpc = ec2->vpcs().record(target_region, "10.9.0.0/16", "default", {}, false).id;
        other_subnet =
            ec2->subnets()
                .create(target_region, {other_vpc, "10.9.0.0/24", {}, std::string("us-east-1c")})
                .id;
        group = ec2->security_groups().create(target_region, {"web", "web", {}, vpc}).id;
        foreign_group =
            ec2->security_groups().create(target_region, {"far", "far", {}, other_vpc}).id;
        fs = world.efs->create(target_region, {{"CreationToken", "t"}})["FileSystemId"]
                 .get<std::string>();
    }
    Efs& efs() { return *world.efs; }
    json target(const std::string& subnet, json more = {}) {
        json body = {{"FileSystemId", fs}, {"SubnetId", subnet}};
        if (more.is_object()) body.update(more);
        return efs().create_target(target_region, body);
    }

    std::shared_ptr<ec2::Ec2> ec2 = network();
    test_support::EfsWorld world{ec2};
    std::vector<models::ec2::network::Subnet> subnets;
    std::string vpc, other_vpc, other_subnet, group, foreign_group, fs;
};

TEST_F(EfsMountTargets, OneVpcAndOneTargetPerZone) {
    const auto first = target(subnets[0].id, {{"SecurityGroups", {group}}});
    EXPECT_EQ(first["VpcId"], vpc);
    EXPECT_EQ(first["AvailabilityZoneName"], subnets[0].availability_zone);
    EXPECT_FALSE(first.contains("SecurityGroups"));
    EXPECT_FALSE(first.contains("Region"));
    target(subnets[1].id);
    EXPECT_EQ(refusal_of([&] { target(subnets[0].id); }), conflict) << "same zone";
    EXPECT_EQ(refusal_of([&] { target(other_subnet); }), conflict) << "other VPC, new zone";
    EXPECT_EQ(efs().describe(target_region, fs, std::nullopt)[0]["NumberOfMountTargets"], 2);
    EXPECT_EQ(efs().targets(target_region, fs, std::nullopt, std::nullopt).size(), 2u);
    const auto ap = efs().create_point(target_region, {{"FileSystemId", fs}, {"ClientToken", "p"}});
    EXPECT_EQ(efs()
                  .targets(target_region, std::nullopt, std::nullopt, ap["AccessPointId"].get<std::string>())
                  .size(),
              2u);
    efs().delete_point(target_region, ap["AccessPointId"].get<std::string>());
    const auto id = first["MountTargetId"].get<std::string>();
    EXPECT_EQ(efs().target_groups(target_region, id, std::nullopt),
              json({{"SecurityGroups", {group}}}));

    EXPECT_EQ(refusal_of([&] { efs().remove(target_region, fs); }).code, "FileSystemInUse");
    world.started();
    EXPECT_EQ(efs().targets(target_region, std::nullopt, id, std::nullopt).size(), 1u);
    for (const auto& made : efs().targets(target_region, fs, std::nullopt, std::nullopt)) {
        efs().delete_target(target_region, made["MountTargetId"].get<std::string>());
    }
    EXPECT_EQ(refusal_of([&] { efs().delete_target(target_region, id); }),
              Refusal({"MountTargetNotFound", "Resource not found in this region", 404}));
    efs().remove(target_region, fs);
}

TEST_F(EfsMountTargets, RefusesGroupsAndSubnetsInOrder) {
    const std::vector<std::string> six(6, "sg-missing");
    const struct {
        json body;
        Refusal refusal;
    } cases[] = {
        {{{"FileSystemId", "fs-none"}, {"SubnetId", "subnet-none"}},
         {"InvalidSubnetID.NotFound", "The subnet ID 'subnet-none' does not exist", 404}},
        {{{"FileSystemId", "fs-none"}, {"SubnetId", "s"}, {"IpAddress", nullptr}},
         {"UnsupportedOperation", "Option requires unavailable encryption or network backend",
          400}},
        {{{"FileSystemId", "fs-x"}, {"SubnetId", subnets[0].id}, {"SecurityGroups", six}},
         {"BadRequest", "At most five security groups", 400}},
        {{{"FileSystemId", "fs-x"},
          {"SubnetId", subnets[0].id},
          {"SecurityGroups", {foreign_group}}},
         {"BadRequest", "Security groups must belong to target VPC", 400}},
        {{{"FileSystemId", "fs-x"}, {"SubnetId", subnets[0].id}, {"SecurityGroups", {group}}},
         {"FileSystemNotFound", "Resource not found in this region", 404}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(refusal_of([&] { efs().create_target(target_region, c.body); }), c.refusal);
    }

    const auto id = target(subnets[0].id)["MountTargetId"].get<std::string>();
    EXPECT_EQ(efs().target_groups(target_region, id, std::nullopt),
              json({{"SecurityGroups", json::array()}}));
    EXPECT_EQ(refusal_of([&] { efs().target_groups(target_region, id, six); }),
              Refusal({"BadRequest", "At most five security groups", 400}));
    EXPECT_EQ(
        refusal_of([&] { efs().target_groups(target_region, id, std::vector<std::string>{}); }),
        Refusal({"BadRequest", "SecurityGroups must not be empty", 400}));
    EXPECT_EQ(
        refusal_of([&] { efs().target_groups(target_region, id, std::vector{foreign_group}); }),
        Refusal({"BadRequest", "Security groups must belong to target VPC", 400}));
    const std::vector<std::string> five(5, group);
    EXPECT_EQ(efs().target_groups(target_region, id, five), json({{"SecurityGroups", five}}));
    EXPECT_EQ(efs().target_groups(target_region, id, std::nullopt),
              json({{"SecurityGroups", five}}));
    EXPECT_EQ(refusal_of([&] { efs().targets(target_region, fs, id, std::nullopt); }),
              Refusal({"BadRequest",
                       "Specify exactly one FileSystemId, MountTargetId or AccessPointId", 400}));
}

TEST_F(EfsMountTargets, WithoutEc2TargetsAreRefused) {
    test_support::EfsWorld alone;
    alone.started();
    EXPECT_EQ(refusal_of([&] {
                  alone.efs->create_target(target_region,
                                           {{"FileSystemId", "fs-a"}, {"SubnetId", "subnet-a"}});
              }),
              Refusal({"UnsupportedOperation", "EC2 catalog unavailable", 400}));
}

}  // namespace mount_targets_cases
}  // namespace
}  // namespace quoravin::services::efs
