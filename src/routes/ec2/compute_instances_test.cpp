#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "models/base64.hpp"
#include "routes/ec2/compute.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/ec2_replies.hpp"
#include "test_support/ec2_routers.hpp"
#include "test_support/fake_machines.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::ec2::compute {
namespace {

namespace t = test_support::ec2;
using models::query::Pairs;
using test_support::ec2::count;
using test_support::ec2::field;

const Region launch_region("us-east-1");

// An Ec2 on a FakeMachines whose machine jobs wait in a queue, with one VPC and its /24 subnet.
class ComputeInstancesTest : public ::testing::Test {
  protected:
    ComputeInstancesTest() {
        services::ec2::MachineSettings settings;
        settings.jobs = jobs;
        settings.timer = std::make_shared<test_support::RecordingTimer>();
        ec2->with_machines(machines, std::move(settings));
        ec2->ledger()->update(launch_region, [](services::ec2::ledger::Editor& e) {
            e.insert_new("vpc-1", t::vpc("vpc-1"));
            e.insert_new("subnet-1", t::subnet("subnet-1", "vpc-1"));
            auto standard = t::group("sg-1", "vpc-1");
            standard.name = "default";
            e.insert_new("sg-1", standard);
        });
    }

    // The rendered body of whichever compute router owns the action; "unhandled" when neither.
    std::string answer(Pairs pairs) const {
        return t::compute_answer(*ec2, launch_region, std::move(pairs));
    }

    std::string run(const std::string& count) const {
        return answer({{"Action", "RunInstances"},
                       {"ImageId", "ami-0debian12"},
                       {"InstanceType", "t3.micro"},
                       {"MinCount", count},
                       {"MaxCount", count},
                       {"SubnetId", "subnet-1"}});
    }

    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime(std::chrono::milliseconds(1'700'000'000'789)));
    std::shared_ptr<test_support::FakeMachines> machines =
        std::make_shared<test_support::FakeMachines>();
    std::shared_ptr<test_support::QueuedBackground> jobs =
        std::make_shared<test_support::QueuedBackground>();
    std::shared_ptr<services::ec2::Ec2> ec2 =
        route_tests::one_region_ec2(launch_region, std::make_shared<services::ids::SequentialIds>(),
                                    clock, {{"ami-0debian12", "quoravin/debian-12"}});
};

TEST_F(ComputeInstancesTest, LaunchAnswersPendingAndTheJobsSettleLater) {
    const auto reply = run("2");
    EXPECT_EQ(reply.substr(0, reply.find("<instancesSet>")),
              "<reservationId>" + field(reply, "reservationId") + "</reservationId><ownerId>" +
                  t::ec2_account + "</ownerId><groupSet></groupSet>");
    EXPECT_EQ(field(reply, "reservationId").rfind("r-", 0), 0U);
    EXPECT_EQ(count(reply, "instanceState"), 2U);
    EXPECT_EQ(count(reply, "name"), 2U);
    EXPECT_NE(reply.find("<instanceState><code>0</code><name>pending</name></instanceState>"),
              std::string::npos);
    EXPECT_NE(reply.find("<amiLaunchIndex>1</amiLaunchIndex>"), std::string::npos);
    EXPECT_NE(reply.find("<privateIpAddress>10.0.1.5</privateIpAddress>"), std::string::npos);
    EXPECT_NE(reply.find("<launchTime>2023-11-14T22:13:20.000Z</launchTime>"), std::string::npos);
    // Nothing the instance lacks is written: no key, reason or profile.
    for (const auto* absent : {"keyName", "reason", "stateReason", "iamInstanceProfile"}) {
        EXPECT_EQ(count(reply, absent), 0U) << absent;
    }
    EXPECT_NE(reply.find("<groupSet><item><groupId>sg-1</groupId><groupName>default</groupName>"
                         "</item></groupSet><architecture>x86_64</architecture>"
                         "<rootDeviceType>ebs</rootDeviceType><rootDeviceName>/dev/sda1"
                         "</rootDeviceName><virtualizationType>hvm</virtualizationType>"
                         "<hypervisor>xen</hypervisor><tagSet></tagSet></item>"),
              std::string::npos);
    EXPECT_TRUE(machines->launched.empty());
    EXPECT_EQ(jobs->run_all(), 2U);
    const auto described = answer({{"Action", "DescribeInstances"}});
    EXPECT_EQ(count(described, "reservationId"), 1U);
    EXPECT_EQ(count(described, "<code>16</code>"), 0U);
    EXPECT_EQ(count(described, "instanceId"), 2U);
    EXPECT_EQ(described.find("<name>pending</name>"), std::string::npos);
    EXPECT_NE(described.find("<code>16</code><name>running</name>"), std::string::npos);
}

TEST_F(ComputeInstancesTest, PagesCountInstancesAndSplitReservations) {
    (void)run("6");
    const auto first = answer({{"Action", "DescribeInstances"}, {"MaxResults", "5"}});
    EXPECT_EQ(count(first, "instanceId"), 5U);
    const auto token = field(first, "nextToken");
    ASSERT_FALSE(token.empty());
    const auto second =
        answer({{"Action", "DescribeInstances"}, {"MaxResults", "5"}, {"NextToken", token}});
    EXPECT_EQ(count(second, "instanceId"), 1U);
    EXPECT_EQ(field(second, "reservationId"), field(first, "reservationId"));
    EXPECT_EQ(count(second, "nextToken"), 0U);
    // The selection's error comes before the paging's.
    EXPECT_EQ(test_support::refusal_of([&] {
                  (void)answer({{"Action", "DescribeInstances"},
                                {"InstanceId.1", "i-0000000000000000f"},
                                {"MaxResults", "1"}});
              }).code,
              "InvalidInstanceID.NotFound");
}

TEST_F(ComputeInstancesTest, StateChangesAnswerTheirMoves) {
    const auto id = field(run("1"), "instanceId");
    (void)jobs->run_all();
    const auto stop = answer({{"Action", "StopInstances"}, {"InstanceId.1", id}});
    EXPECT_EQ(stop, "<instancesSet><item><instanceId>" + id +
                        "</instanceId><currentState><code>64</code><name>stopping</name>"
                        "</currentState><previousState><code>16</code><name>running</name>"
                        "</previousState></item></instancesSet>");
    (void)jobs->run_all();
    EXPECT_NE(answer({{"Action", "StartInstances"}, {"InstanceId.1", id}})
                  .find("<currentState><code>0</code><name>pending</name>"),
              std::string::npos);
    EXPECT_EQ(jobs->queued.size(), 1U);
    (void)jobs->run_all();
    // Starting a running instance changes nothing and hands no job.
    EXPECT_NE(answer({{"Action", "StartInstances"}, {"InstanceId.1", id}})
                  .find("<currentState><code>16</code><name>running</name></currentState>"
                        "<previousState><code>16</code>"),
              std::string::npos);
    EXPECT_TRUE(jobs->queued.empty());
    EXPECT_EQ(answer({{"Action", "RebootInstances"}, {"InstanceId.1", id}}),
              "<return>true</return>");
    (void)jobs->run_all();
    EXPECT_NE(answer({{"Action", "TerminateInstances"}, {"InstanceId.1", id}})
                  .find("<currentState><code>32</code><name>shutting-down</name>"),
              std::string::npos);
}

TEST_F(ComputeInstancesTest, ConsoleOutputOnlyOfARunningMachine) {
    const auto id = field(run("1"), "instanceId");
    const Pairs ask{{"Action", "GetConsoleOutput"}, {"InstanceId", id}, {"Latest", "true"}};
    EXPECT_EQ(answer(ask),
              "<instanceId>" + id + "</instanceId><timestamp>2023-11-14T22:13:20.789Z</timestamp>");
    (void)jobs->run_all();
    machines->log = std::string(100'000 - 3, 'a') + "end";
    const auto output = models::base64::decode(field(answer(ask), "output"));
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->size(), 65'536U);
    EXPECT_EQ(output->substr(output->size() - 4), "aend");
}

TEST_F(ComputeInstancesTest, ImagesAndInstanceTypes) {
    const std::string image =
        "<imagesSet><item><imageId>ami-0debian12</imageId>"
        "<imageLocation>lxd/quoravin/debian-12</imageLocation><imageState>available</imageState>"
        "<imageOwnerId>" +
        t::ec2_account +
        "</imageOwnerId><isPublic>false</isPublic><architecture>x86_64</architecture>"
        "<imageType>machine</imageType><name>quoravin/debian-12</name>"
        "<description>LXD image quoravin/debian-12</description>"
        "<platformDetails>Linux/UNIX</platformDetails><rootDeviceType>ebs</rootDeviceType>"
        "<rootDeviceName>/dev/sda1</rootDeviceName><virtualizationType>hvm</virtualizationType>"
        "<hypervisor>xen</hypervisor><blockDeviceMapping></blockDeviceMapping><tagSet></tagSet>"
        "</item></imagesSet>";
    EXPECT_EQ(answer({{"Action", "DescribeImages"}, {"Owner.1", "self"}}), image);
    EXPECT_EQ(answer({{"Action", "DescribeImages"}, {"Owner.1", "amazon"}}),
              "<imagesSet></imagesSet>");
    EXPECT_EQ(answer({{"Action", "DescribeInstanceTypes"},
                      {"InstanceType.1", "t2.micro"},
                      {"InstanceType.2", "t2.micro"}}),
              "<instanceTypeSet><item><instanceType>t2.micro</instanceType><vCpuInfo>"
              "<defaultVCpus>1</defaultVCpus></vCpuInfo><memoryInfo><sizeInMiB>1024</sizeInMiB>"
              "</memoryInfo></item></instanceTypeSet>");
    const auto all = answer({{"Action", "DescribeInstanceTypes"}});
    std::vector<std::string> names;
    for (auto at = all.find("<instanceType>"); at != std::string::npos;
         at = all.find("<instanceType>", at + 1)) {
        names.push_back(field(all.substr(at), "instanceType"));
    }
    EXPECT_EQ(names.size(), ec2->instance_types().types().size());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(ComputeInstancesTest, RefusalsPlaceNothing) {
    const Pairs launch{{"Action", "RunInstances"},
                       {"ImageId", "ami-0debian12"},
                       {"MinCount", "1"},
                       {"MaxCount", "1"},
                       {"SubnetId", "subnet-1"}};
    const auto with = [&](Pairs changed) {
        Pairs pairs;
        for (const auto& pair : launch) {
            bool replaced = false;
            for (const auto& change : changed) replaced = replaced || change.first == pair.first;
            if (!replaced) pairs.push_back(pair);
        }
        for (auto& change : changed) {
            if (!change.second.empty()) pairs.push_back(std::move(change));
        }
        return pairs;
    };
    const struct {
        Pairs pairs;
        std::string code;
    } cases[] = {
        {with({{"ImageId", ""}}), "MissingParameter"},
        {with({{"MinCount", ""}}), "MissingParameter"},
        {with({{"MaxCount", "two"}}), "InvalidParameterValue"},
        // The counts are checked before the image.
        {with({{"MinCount", "0"}, {"ImageId", "ami-nope"}}), "InvalidParameterValue"},
        {with({{"ImageId", "ami-nope"}}), "InvalidAMIID.NotFound"},
        {with({{"InstanceType", "x9.huge"}}), "InvalidParameterValue"},
        {with({{"UserData", "ZWNobyBoaQ"}}), "InvalidParameterValue"},
        {with({{"IamInstanceProfile.Name", "p"}}), "InvalidParameterValue"},
        {with({{"SubnetId", ""}}), "VPCIdNotSpecified"},
        {{{"Action", "StartInstances"}}, "MissingParameter"},
        {{{"Action", "StopInstances"}}, "MissingParameter"},
        {{{"Action", "RebootInstances"}, {"InstanceId.1", "i-0000000000000000f"}},
         "InvalidInstanceID.NotFound"},
        {{{"Action", "GetConsoleOutput"}}, "MissingParameter"},
        {{{"Action", "GetConsoleOutput"}, {"InstanceId", "i-xyz"}}, "InvalidInstanceID.Malformed"},
        {{{"Action", "GetConsoleOutput"}, {"InstanceId", "i-0000000000000000f"}, {"Latest", "yes"}},
         "InvalidParameterValue"},
        {{{"Action", "DescribeInstanceTypes"}, {"InstanceType.1", "x9.huge"}},
         "InvalidParameterValue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(test_support::refusal_of([&] { (void)answer(c.pairs); }).code, c.code);
    }
    EXPECT_EQ(answer({{"Action", "DescribeInstances"}}), "<reservationSet></reservationSet>");
    EXPECT_TRUE(jobs->queued.empty());
    // A name that differs in its last letter is another router's.
    EXPECT_EQ(answer({{"Action", "DescribeInstancez"}}), "unhandled");
}

}  // namespace
}  // namespace quoravin::routes::ec2::compute
