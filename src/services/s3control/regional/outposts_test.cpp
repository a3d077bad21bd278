#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "routes/s3control/table.hpp"
#include "services/context/context.hpp"
#include "services/s3control/regional/reachable.hpp"
#include "services/s3control/s3control.hpp"
#include "services/s3control/s3control_shared_test.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/route_listener.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3control {
namespace {

using nlohmann::json;
using test_support::outcome_line;
using test_support::RouteListener;

constexpr const char* outposts_id = "op-0123456789abcdef0";

class OutpostsEndpoints : public ControlTest {
  protected:
    RouteListener listener;
    std::shared_ptr<S3Control> control = open();

    models::config::LocalOutpost outpost(const std::string& region = "us-east-1") const {
        models::config::LocalOutpost out;
        out.region = region;
        out.owner_account = test_account;
        out.capacity_bytes = 1073741824;
        out.vpc_id = "vpc-1";
        out.subnet_id = "subnet-1";
        out.security_group_id = "sg-1";
        out.cidr_block = "127.0.0.0/8";
        out.route.origin = listener.route();
        return out;
    }

    std::shared_ptr<S3Control> open() {
        auto log = test_change_log(directory.path());
        auto opened = std::make_shared<S3Control>(test_account, clock, "000000000000/s3control");
        models::config::LocalRegionalConfig config;
        config.outposts[outposts_id] = outpost();
        config.outposts["op-0000000000000000e"] = outpost("eu-west-1");
        auto shared = outpost();
        shared.owner_account = "111122223333";
        shared.shared_accounts = {test_account};
        config.outposts["op-5555555555555555a"] = shared;
        auto foreign = outpost();
        foreign.owner_account = "111122223333";
        config.outposts["op-7777777777777777a"] = foreign;
        opened->with_ids(std::make_shared<ids::SequentialIds>()).with_regional_provider(config);
        opened->start(store, log);
        return opened;
    }

    json call(const std::string& operation, json input = json::object()) {
        return routes::s3control::answer_outposts(control->components(), operation, input,
                                                  "us-east-1");
    }
    std::string refusal(const std::string& operation, json input = json::object()) {
        return outcome_line([&] { return call(operation, input).dump(); },
                            {.form = "{status} {code}: {message}"});
    }
    json create(const std::string& id = outposts_id) {
        return call("CreateEndpoint",
                    {{"OutpostId", id}, {"SubnetId", "subnet-1"}, {"SecurityGroupId", "sg-1"}});
    }
    std::size_t stored() const { return control->snapshot()->operator[](Member::regional).size(); }
};

TEST_F(OutpostsEndpoints, AreCreatedListedAndDeleted) {
    const auto arn = create()["EndpointArn"].get<std::string>();
    const std::string prefix =
        "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-0123456789abcdef0/endpoint/";
    ASSERT_TRUE(arn.starts_with(prefix)) << arn;
    EXPECT_EQ(arn.size(), prefix.size() + 19);

    const auto listed = call("ListEndpoints");
    ASSERT_EQ(listed["Endpoints"].size(), 1u) << listed.dump();
    const auto& endpoint = listed["Endpoints"][0];
    EXPECT_EQ(endpoint["EndpointArn"], arn);
    EXPECT_EQ(endpoint["Status"], "Available");
    EXPECT_EQ(endpoint["AccessType"], "Private");
    EXPECT_EQ(endpoint["CidrBlock"], "127.0.0.0/8");
    EXPECT_EQ(endpoint["VpcId"], "vpc-1");
    EXPECT_EQ(endpoint["OutpostsId"], outposts_id);
    for (const char* internal : {"Kind", "Region", "Origin", "FailedReason"}) {
        EXPECT_FALSE(endpoint.contains(internal)) << internal;
    }
    // Another region lists none.
    EXPECT_TRUE(routes::s3control::answer_outposts(control->components(), "ListEndpoints",
                                                   json::object(), "us-west-2")["Endpoints"]
                    .empty());

    EXPECT_EQ(refusal("CreateEndpoint", {{"OutpostId", outposts_id},
                                         {"SubnetId", "subnet-1"},
                                         {"SecurityGroupId", "sg-1"}}),
              "409 ConflictException: Local Outpost already has an endpoint");
    const auto id = arn.substr(prefix.size());
    EXPECT_EQ(refusal("DeleteEndpoint", {{"OutpostId", outposts_id}, {"EndpointId", "nope"}}),
              "404 ResourceNotFoundException: Endpoint does not exist");
    EXPECT_EQ(call("DeleteEndpoint", {{"OutpostId", outposts_id}, {"EndpointId", id}}),
              json::object());
    EXPECT_EQ(stored(), 0u);
    EXPECT_TRUE(call("ListEndpoints")["Endpoints"].empty());
}

TEST_F(OutpostsEndpoints, ShowAsFailedWhileTheirRouteIsClosed) {
    create();
    listener.close();
    {
        // Closed, the route keeps its port: no listener of another test's process can take it
        // meanwhile and answer in its place.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto port = static_cast<std::uint16_t>(std::stoi(listener.route().substr(17)));
        address.sin_port = htons(port);
        const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(other);
    }
    auto listed = call("ListEndpoints")["Endpoints"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["Status"], "Create_Failed");
    EXPECT_EQ(listed[0]["FailedReason"],
              json({{"ErrorCode", "OutpostOffline"},
                    {"Message", "Configured local route is unavailable"}}));
    // A new endpoint needs the route; the stored one stays as it was.
    control->transact([](S3Control::Transaction& change, const Book&) {
        for (const auto& [key, record] : change.state()[Member::regional]) {
            change.put(Member::regional, key, nullptr);
        }
        return json();
    });
    EXPECT_EQ(refusal("CreateEndpoint", {{"OutpostId", outposts_id},
                                         {"SubnetId", "subnet-1"},
                                         {"SecurityGroupId", "sg-1"}}),
              "503 ServiceUnavailable: Configured local route is not reachable");
    EXPECT_EQ(stored(), 0u);
    listener.reopen();
    create();
    listed = call("ListEndpoints")["Endpoints"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["Status"], "Available");
}

TEST_F(OutpostsEndpoints, RefuseBadInputAndStoreNothing) {
    const auto base =
        json{{"OutpostId", outposts_id}, {"SubnetId", "subnet-1"}, {"SecurityGroupId", "sg-1"}};
    const auto with = [&](json extra) {
        auto out = base;
        out.update(extra);
        return out;
    };
    const std::vector<std::tuple<std::string, json, std::string>> cases = {
        {"CreateEndpoint", with({{"SubnetId", "subnet-2"}}),
         "400 InvalidRequest: Subnet or security group does not belong to configured Outpost"},
        {"CreateEndpoint", with({{"SecurityGroupId", "sg-2"}}),
         "400 InvalidRequest: Subnet or security group does not belong to configured Outpost"},
        {"CreateEndpoint", with({{"AccessType", "CustomerOwnedIp"}}),
         "501 NotImplemented: Physical customer-owned IP allocation is unavailable"},
        {"CreateEndpoint", with({{"CustomerOwnedIpv4Pool", "ipv4pool-coip-1"}}),
         "501 NotImplemented: Physical customer-owned IP allocation is unavailable"},
        {"CreateEndpoint", with({{"OutpostId", "op-0000000000000000e"}}),
         "400 InvalidRequest: Outpost region mismatch"},
        {"CreateEndpoint", with({{"OutpostId", "op-7777777777777777a"}}),
         "403 AccessDenied: Access denied"},
        {"CreateEndpoint", with({{"OutpostId", "op-99999999999999999"}}),
         "404 ResourceNotFoundException: Outpost is not configured"},
        {"CreateEndpoint", {{"OutpostId", outposts_id}}, "400 InvalidRequest: Missing SubnetId"},
        {"DeleteEndpoint", {{"EndpointId", "x"}}, "400 InvalidRequest: Missing OutpostId"},
        {"ListEndpoints",
         {{"MaxResults", 101}},
         "400 InvalidRequest: MaxResults cannot exceed 100"},
        {"ListSharedEndpoints",
         {{"MaxResults", 101}, {"OutpostId", outposts_id}},
         "400 InvalidRequest: MaxResults cannot exceed 100"},
        {"ListEndpoints", {{"MaxResults", 0}}, "400 InvalidRequest: MaxResults must be 1..1000"},
        {"ListEndpoints",
         {{"NextToken", call("ListOutpostsWithS3", {{"MaxResults", 1}})["NextToken"]}},
         "400 InvalidRequest: Pagination token does not match request"},
        {"GetEndpoint",
         {{"OutpostId", outposts_id}},
         "501 NotImplemented: A configured reachable local regional provider is required"},
    };
    for (const auto& [operation, input, expected] : cases) {
        EXPECT_EQ(refusal(operation, input), expected) << operation << " " << input.dump();
    }
    EXPECT_EQ(stored(), 0u);
    EXPECT_EQ(call("ListEndpoints", {{"MaxResults", 100}})["Endpoints"], json::array());
    EXPECT_EQ(call("ListEndpoints", {{"MaxResults", -1}})["Endpoints"], json::array());
}

TEST_F(OutpostsEndpoints, ListTheOutpostsTheAccountMayUse) {
    const auto listed = call("ListOutpostsWithS3")["Outposts"];
    ASSERT_EQ(listed.size(), 2u) << listed.dump();
    EXPECT_EQ(listed[0], json({{"OutpostId", outposts_id},
                               {"OwnerId", test_account},
                               {"CapacityInBytes", 1073741824},
                               {"OutpostArn",
                                "arn:aws:outposts:us-east-1:000000000000:outpost/"
                                "op-0123456789abcdef0"},
                               {"S3OutpostArn",
                                "arn:aws:s3-outposts:us-east-1:000000000000:outpost/"
                                "op-0123456789abcdef0/s3"}}));
    EXPECT_EQ(listed[1]["OutpostId"], "op-5555555555555555a");
    EXPECT_EQ(listed[1]["OwnerId"], "111122223333");

    // Shared endpoints: none of an Outpost the account owns, those of one it is shared.
    create();
    create("op-5555555555555555a");
    EXPECT_TRUE(call("ListSharedEndpoints", {{"OutpostId", outposts_id}})["Endpoints"].empty());
    const auto shared = call("ListSharedEndpoints", {{"OutpostId", "op-5555555555555555a"}});
    ASSERT_EQ(shared["Endpoints"].size(), 1u);
    EXPECT_EQ(shared["Endpoints"][0]["OutpostsId"], "op-5555555555555555a");
}

TEST_F(OutpostsEndpoints, StayWhileAccessPointsUseTheirOutpost) {
    const auto arn = create()["EndpointArn"].get<std::string>();
    control->transact([](S3Control::Transaction& change, const Book&) {
        change.put(Member::access_points, "us-east-1/op-point",
                   models::s3control::record({{"Name", "op-point"}, {"OutpostId", outposts_id}}));
        return json();
    });
    EXPECT_EQ(refusal("DeleteEndpoint", {{"OutpostId", outposts_id}, {"EndpointId", "wrong"}}),
              "409 ConflictException: Endpoint is used by access points");
    EXPECT_EQ(stored(), 1u);
}

TEST_F(OutpostsEndpoints, AnswerTheRegionalChecks) {
    EXPECT_EQ(outcome_line([&] { control->outposts().active_endpoint(outposts_id, "us-east-1"); },
                           {.form = "{status} {message}", .passed = "active"}),
              "501 A configured reachable local regional provider is required");
    create();
    EXPECT_EQ(outcome_line([&] { control->outposts().active_endpoint(outposts_id, "us-east-1"); },
                           {.form = "{status} {message}", .passed = "active"}),
              "active");
    listener.close();
    EXPECT_EQ(outcome_line([&] { control->outposts().active_endpoint(outposts_id, "us-east-1"); },
                           {.form = "{status} {message}", .passed = "active"}),
              "503 Configured local route is not reachable");
}

// The sockets of this host whose remote end is 127.0.0.1:`port`, in any state (from /proc/net/tcp).
int sockets_to(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote;
        fields >> slot >> local >> remote;
        if (remote == fmt::format("0100007F:{:04X}", port)) ++count;
    }
    return count;
}

TEST_F(OutpostsEndpoints, ProbesHoldNoLocalPortAfterwards) {
    // Each request probes anew; a probe closed without a reset would leave its socket holding a
    // local port (FIN_WAIT2 here, where the route never accepts; TIME_WAIT where it does), and
    // a data path under load would run out of them.
    const auto port = static_cast<std::uint16_t>(std::stoi(listener.route().substr(17)));
    for (int n = 0; n < 20; ++n) {
        context::ContextScope scope(
            {.request_id = "req-" + std::to_string(n), .lineage = {}, .region = "us-east-1"});
        regional::reachable(listener.route());
    }
    EXPECT_EQ(sockets_to(port), 0);
}

TEST_F(OutpostsEndpoints, ProbeARouteOncePerRequest) {
    const auto probe = [&] {
        return outcome_line([&] { regional::reachable(listener.route()); },
                            {.form = "{message}", .passed = "answered"});
    };
    {
        context::ContextScope first({.request_id = "req-1", .lineage = {}, .region = "us-east-1"});
        EXPECT_EQ(probe(), "answered");
        listener.close();
        // The same request keeps what it found.
        EXPECT_EQ(probe(), "answered");
    }
    context::ContextScope second({.request_id = "req-2", .lineage = {}, .region = "us-east-1"});
    EXPECT_EQ(probe(), "Configured local route is not reachable");
}

TEST(OutpostsWithoutConfiguration, ListNothingAndServeNothing) {
    auto control =
        std::make_shared<S3Control>(test_account, std::make_shared<clock::ManualClock>(), "x");
    EXPECT_EQ(routes::s3control::answer_outposts(control->components(), "ListOutpostsWithS3",
                                                 json::object(), "us-east-1"),
              json({{"Outposts", json::array()}}));
    EXPECT_EQ(routes::s3control::answer_outposts(control->components(), "ListEndpoints",
                                                 json::object(), "us-east-1"),
              json({{"Endpoints", json::array()}}));
    EXPECT_EQ(outcome_line(
                  [&] {
                      return routes::s3control::answer_outposts(
                                 control->components(), "CreateEndpoint",
                                 {{"OutpostId", outposts_id}}, "us-east-1")
                          .dump();
                  },
                  {.form = "{status} {message}"}),
              "501 A configured reachable local regional provider is required");
}

}  // namespace
}  // namespace quoravin::services::s3control

namespace quoravin::services::s3control {
namespace {

TEST_F(OutpostsEndpoints, RegionalListingsFilterTheirRecords) {
    control->transact([](S3Control::Transaction& change, const Book&) {
        using models::s3control::record;
        change.put(
            Member::access_points, "us-east-1/dir",
            record({{"Name", "dir"}, {"Region", "us-east-1"}, {"Bucket", "b--use1-az4--x-s3"}}));
        change.put(Member::access_points, "us-east-1/plain",
                   record({{"Name", "plain"}, {"Region", "us-east-1"}, {"Bucket", "media"}}));
        change.put(
            Member::access_points, "eu-west-1/far",
            record({{"Name", "far"}, {"Region", "eu-west-1"}, {"Bucket", "c--euw1-az1--x-s3"}}));
        change.put(Member::regional, "bucket-1",
                   record({{"Kind", "outposts-bucket"},
                           {"Region", "us-east-1"},
                           {"Bucket", "one"},
                           {"OutpostId", outposts_id}}));
        return json();
    });
    const auto regional = [&](json input) {
        input["AccountId"] = test_account;
        models::request::AwsRequest request;
        request.region = models::region::Region("us-east-1");
        return routes::s3control::execute_request(*control, request, input.value("op", ""), input);
    };
    const auto points = regional({{"op", "ListAccessPointsForDirectoryBuckets"}});
    ASSERT_EQ(points["AccessPointList"].size(), 1u) << points.dump();
    EXPECT_EQ(points["AccessPointList"][0]["Name"], "dir");
    EXPECT_TRUE(regional({{"op", "ListAccessPointsForDirectoryBuckets"},
                          {"DirectoryBucket", "other--use1-az4--x-s3"}})["AccessPointList"]
                    .empty());
    EXPECT_EQ(regional({{"op", "ListRegionalBuckets"}, {"OutpostId", outposts_id}}),
              json({{"RegionalBucketList",
                     {{{"Bucket", "one"},
                       {"BucketArn", nullptr},
                       {"CreationDate", nullptr},
                       {"OutpostId", outposts_id},
                       {"PublicAccessBlockEnabled", true}}}}}));
    EXPECT_TRUE(regional({{"op", "ListRegionalBuckets"},
                          {"OutpostId", "op-5555555555555555a"}})["RegionalBucketList"]
                    .empty());
    // The same name with a letter added, or in lower case, is served by no family; CreateBucket
    // is the Outposts buckets' own.
    EXPECT_EQ(outcome_line(
                  [&] {
                      return regional({{"op", "CreateBucket"}}).dump();
                  },
                  {.form = "{status} {message}"}),
              "400 Missing Bucket");
    for (const char* name : {"CreateBucketX", "createbucket"}) {
        EXPECT_EQ(outcome_line(
                      [&] {
                          return regional({{"op", name}}).dump();
                      },
                      {.form = "{status} {message}"}),
                  "501 A configured reachable local regional provider is required")
            << name;
    }
}

}  // namespace
}  // namespace quoravin::services::s3control
