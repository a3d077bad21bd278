/*
 * Drives the mount-target calls of Efs against an Ec2 catalog of one region and checks replies,
 * refusals and the indexes behind the listings. The fixture builds a default VPC with three
 * subnets, a second VPC with its own subnet and group, and one file system, so that a case can
 * break one rule at a time. Calling world.started() again reopens the service, which shows what
 * survives a reload. The longer cases are sequences: later expectations count on the targets and
 * points that earlier lines left.
 */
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
// The zone rule and the VPC rule share this refusal, so the code alone does not tell which of them
// was broken.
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
        // The cases index subnets up to [2]; a fatal failure in SetUp keeps their bodies from
        // running.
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
    // Dereferences world.efs at each call because the cases reopen the service; a reference kept
    // across world.efs.reset() would dangle.
    Efs& efs() { return *world.efs; }
    json target(const std::string& subnet, json more = {}) {
        json body = {{"FileSystemId", fs}, {"SubnetId", subnet}};
        // The default `more` is null, and update() throws when its argument is not an object.
        if (more.is_object()) body.update(more);
        return efs().create_target(target_region, body);
    }

    // Must stay above `world`: members are initialised in declaration order, and world takes this
    // pointer.
    std::shared_ptr<ec2::Ec2> ec2 = network();
    test_support::EfsWorld world{ec2};
    std::vector<models::ec2::network::Subnet> subnets;
    std::string vpc, other_vpc, other_subnet, group, foreign_group, fs;
};

TEST_F(EfsMountTargets, OneVpcAndOneTargetPerZone) {
    const auto first = target(subnets[0].id, {{"SecurityGroups", {group}}});
    EXPECT_EQ(first["VpcId"], vpc);
    EXPECT_EQ(first["AvailabilityZoneName"], subnets[0].availability_zone);
    // The request named a group, yet the reply leaves it out; it is read back through
    // target_groups further down.
    EXPECT_FALSE(first.contains("SecurityGroups"));
    EXPECT_FALSE(first.contains("Region"));
    target(subnets[1].id);
    EXPECT_EQ(refusal_of([&] { target(subnets[0].id); }), conflict) << "same zone";
    EXPECT_EQ(refusal_of([&] { target(other_subnet); }), conflict) << "other VPC, new zone";
    // Still 2: neither refused creation was counted.
    EXPECT_EQ(efs().describe(target_region, fs, std::nullopt)[0]["NumberOfMountTargets"], 2);
    EXPECT_EQ(efs().targets(target_region, fs, std::nullopt, std::nullopt).size(), 2u);
    const auto ap = efs().create_point(target_region, {{"FileSystemId", fs}, {"ClientToken", "p"}});
    EXPECT_EQ(efs()
                  .targets(target_region, std::nullopt, std::nullopt,
                           ap["AccessPointId"].get<std::string>())
                  .size(),
              2u);
    // With the access point gone, the two targets are all that can make the removal below fail.
    efs().delete_point(target_region, ap["AccessPointId"].get<std::string>());
    const auto id = first["MountTargetId"].get<std::string>();
    EXPECT_EQ(efs().target_groups(target_region, id, std::nullopt),
              json({{"SecurityGroups", {group}}}));

    EXPECT_EQ(refusal_of([&] { efs().remove(target_region, fs); }).code, "FileSystemInUse");
    world.started();
    EXPECT_EQ(efs().targets(target_region, std::nullopt, id, std::nullopt).size(), 1u);
    // The listing is a vector of its own, so deleting targets inside the loop does not disturb the
    // iteration.
    for (const auto& made : efs().targets(target_region, fs, std::nullopt, std::nullopt)) {
        efs().delete_target(target_region, made["MountTargetId"].get<std::string>());
    }
    // The loop has already deleted this id, so a second delete finds nothing.
    EXPECT_EQ(refusal_of([&] { efs().delete_target(target_region, id); }),
              Refusal({"MountTargetNotFound", "Resource not found in this region", 404}));
    // Has no expectation because a throw would fail the case: without targets or points the file
    // system can go.
    efs().remove(target_region, fs);
}

// Compares the indexes with the records after each way they can change: plain commits, works that
// throw, commits that fail to sync, and reloads. indexes_hold() is asserted at each stage, so a
// broken index stops the case before the lookups that rest on it.
TEST_F(EfsMountTargets, IndexesFollowChangesTakenBackAndReloads) {
    using Fault = test_support::FailingLogFiles::Fault;
    // The EC2 catalog does not have this region, so it holds file systems here but no targets.
    const Region west("eu-west-1");
    const auto id_of = [](const json& reply, const char* member) {
        return reply[member].get<std::string>();
    };
    const auto make = [&](const Region& region, const std::string& token) {
        return id_of(efs().create(region, {{"CreationToken", token}}), "FileSystemId");
    };
    const auto point = [&](const std::string& file_system, const std::string& token) {
        return id_of(efs().create_point(target_region,
                                        {{"FileSystemId", file_system}, {"ClientToken", token}}),
                     "AccessPointId");
    };
    const auto target_ids = [&](const std::string& file_system) {
        std::vector<std::string> out;
        for (const auto& made : efs().targets(target_region, file_system, {}, {})) {
            out.push_back(id_of(made, "MountTargetId"));
        }
        return out;
    };
    const auto counted = [&](const std::string& file_system) {
        return efs().describe(target_region, file_system, {}).at(0)["NumberOfMountTargets"];
    };
    const auto by_token = [&](const Region& region, const std::string& token) {
        std::vector<std::string> out;
        for (const auto& made : efs().describe(region, std::nullopt, token)) {
            out.push_back(id_of(made, "FileSystemId"));
        }
        return out;
    };
    const Refusal unsynced{"InternalFailure", "Cannot sync catalog transaction", 500};
    const Refusal in_use{"FileSystemInUse",
                         "Filesystem has active mounts, targets or access points", 409};

    const auto other = make(target_region, "u");
    // Tokens count per region: the same "t" makes a second file system here instead of clashing
    // with the first.
    const auto far = make(west, "t");  // the token of `fs`, in another region
    const auto p1 = point(fs, "a");
    const auto p2 = point(other, "b");
    // A repeated client token returns the existing point and makes no new one.
    EXPECT_EQ(point(fs, "a"), p1);
    const auto t1 = id_of(target(subnets[0].id), "MountTargetId");
    const auto t2 = id_of(target(subnets[1].id), "MountTargetId");
    const auto t3 = id_of(target(subnets[2].id), "MountTargetId");
    ASSERT_TRUE(efs().indexes_hold());
    EXPECT_EQ(counted(fs), 3);
    EXPECT_EQ(by_token(target_region, "t"), std::vector<std::string>{fs});
    EXPECT_EQ(by_token(west, "t"), std::vector<std::string>{far});

    // A work that throws, and changes whose records do not become durable, leave the indexes
    // as they were.
    EXPECT_EQ(refusal_of([&] { target(subnets[0].id); }), conflict);
    // Each failure is armed for one sync, so it is set again before every call that should fail.
    world.files->fail_next(Fault::sync);
    EXPECT_EQ(refusal_of([&] { point(fs, "lost"); }), unsynced);
    world.files->fail_next(Fault::sync);
    EXPECT_EQ(refusal_of([&] { efs().delete_target(target_region, t2); }), unsynced);
    world.files->fail_next(Fault::sync);
    EXPECT_EQ(refusal_of([&] { make(target_region, "gone"); }), unsynced);
    ASSERT_TRUE(efs().indexes_hold());
    // t2 is still listed because its deletion never became durable.
    EXPECT_EQ(target_ids(fs), (std::vector<std::string>{t1, t2, t3}));
    EXPECT_TRUE(by_token(target_region, "gone").empty());
    // No fault is armed now, so the token whose first creation failed makes a point.
    const auto p3 = point(fs, "lost");
    EXPECT_NE(p3, p1);

    // This file system has no targets; the point p2 alone keeps it in use, and once that is
    // deleted the removal below succeeds.
    EXPECT_EQ(refusal_of([&] { efs().remove(target_region, other); }), in_use);
    efs().delete_target(target_region, t2);
    efs().delete_point(target_region, p2);
    EXPECT_EQ(counted(fs), 2);
    efs().remove(target_region, other);
    const auto renewed = make(target_region, "u");
    EXPECT_NE(renewed, other) << "the token of a removed file system is free";
    ASSERT_TRUE(efs().indexes_hold());

    // A reload from the document alone, then from the document and the changes logged after it.
    world.started();
    ASSERT_TRUE(efs().indexes_hold());
    // From here the document is not rewritten, so the next three changes live only in the log: a
    // point added, a target deleted, a file system made.
    world.store->refuse_saves(true);
    const auto p4 = point(renewed, "c");
    efs().delete_target(target_region, t3);
    const auto late = make(west, "v");
    // Proves the setup: if p4 were already in the document, the reload below would not exercise
    // the log.
    EXPECT_EQ(world.store->text()->find(p4), std::string::npos);
    // The old service is dropped while saves are still refused, so it cannot write the three
    // changes into the document on its way out.
    world.efs.reset();
    world.store->refuse_saves(false);
    world.started();
    ASSERT_TRUE(efs().indexes_hold());
    // Getting p4 back, not a new id, shows that the token index was rebuilt from the logged
    // changes.
    EXPECT_EQ(point(renewed, "c"), p4);
    EXPECT_EQ(point(fs, "lost"), p3);
    // t2 was deleted before the first reload and t3 in the log after it, which leaves t1.
    EXPECT_EQ(target_ids(fs), std::vector<std::string>{t1});
    EXPECT_EQ(by_token(west, "v"), std::vector<std::string>{late});
    // Unlike a point's client token, a file system's creation token is refused when used again.
    EXPECT_EQ(refusal_of([&] { make(west, "v"); }).code, "FileSystemAlreadyExists");
    EXPECT_EQ(refusal_of([&] { efs().remove(target_region, renewed); }), in_use);
    EXPECT_EQ(refusal_of([&] { target(subnets[0].id); }), conflict);
}

// Most bodies break several rules at once, and the refusal expected is that of the check that runs
// first: unsupported options, then the subnet, the number of groups, their VPC, and last the file
// system. Moving a check in create_target changes which error a caller sees, and fails here.
TEST_F(EfsMountTargets, RefusesGroupsAndSubnetsInOrder) {
    // The ids do not exist either, so the refusal by number shows that counting comes before the
    // EC2 lookup.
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
        // Names the failing body in the output, since the cases share one expectation line.
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(refusal_of([&] { efs().create_target(target_region, c.body); }), c.refusal);
    }

    const auto id = target(subnets[0].id)["MountTargetId"].get<std::string>();
    EXPECT_EQ(efs().target_groups(target_region, id, std::nullopt),
              json({{"SecurityGroups", json::array()}}));
    EXPECT_EQ(refusal_of([&] { efs().target_groups(target_region, id, six); }),
              Refusal({"BadRequest", "At most five security groups", 400}));
    // An engaged optional holding an empty vector asks for a replacement, whereas std::nullopt
    // above only reads.
    EXPECT_EQ(
        refusal_of([&] { efs().target_groups(target_region, id, std::vector<std::string>{}); }),
        Refusal({"BadRequest", "SecurityGroups must not be empty", 400}));
    EXPECT_EQ(
        refusal_of([&] { efs().target_groups(target_region, id, std::vector{foreign_group}); }),
        Refusal({"BadRequest", "Security groups must belong to target VPC", 400}));
    // Five is the largest number accepted, and the repeated id is stored and returned five times,
    // not merged.
    const std::vector<std::string> five(5, group);
    EXPECT_EQ(efs().target_groups(target_region, id, five), json({{"SecurityGroups", five}}));
    EXPECT_EQ(efs().target_groups(target_region, id, std::nullopt),
              json({{"SecurityGroups", five}}));
    EXPECT_EQ(refusal_of([&] { efs().targets(target_region, fs, id, std::nullopt); }),
              Refusal({"BadRequest",
                       "Specify exactly one FileSystemId, MountTargetId or AccessPointId", 400}));
}

// Uses a world of its own, as the fixture's is built with EC2. Both ids are unknown, yet the
// missing catalog is what gets reported, because it is tested before either lookup.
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
