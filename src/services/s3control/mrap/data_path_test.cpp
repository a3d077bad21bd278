/*
 * Runs MRAP resolution and regional authorization against a real S3Control whose two regions are
 * local listening sockets. The fixture creates one MRAP through the service's own operations, and
 * tests then close or reopen a listener to make a region unreachable, or count its connections to
 * see how often it was probed. Each resolution happens inside a request context, because the
 * chosen member is kept per request. The last test needs no listener: it starts a service from a
 * prepared snapshot.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "services/context/context.hpp"
#include "services/s3control/s3control.hpp"
#include "services/s3control/s3control_shared_test.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/refusal.hpp"
#include "test_support/route_listener.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3control {
namespace {

using nlohmann::json;
using test_support::outcome_line;

// A route listener that also counts the connections made to it (each probe is one).
class CountedRoute : public test_support::RouteListener {
  public:
    // Connections made since the last call; they wait in the backlog, so none is missed.
    int drained() {
        // Polls with a zero timeout, so it takes what is already waiting and returns at once.
        // Taking the connections also resets the count for the next call.
        int count = 0;
        pollfd waiting{fd(), POLLIN, 0};
        while (::poll(&waiting, 1, 0) > 0) {
            const int accepted = ::accept4(fd(), nullptr, nullptr, SOCK_CLOEXEC);
            // poll also reports an error on the descriptor as ready; without this exit the loop
            // could spin on an accept that keeps failing.
            if (accepted < 0) break;
            ::close(accepted);
            ++count;
        }
        return count;
    }
};

class MrapDataPath : public ControlTest {
  protected:
    // The listeners are declared before control because its initializer, open(), reads their
    // routes; members are initialized in declaration order and destroyed in reverse, so they also
    // outlive the service.
    CountedRoute west;
    CountedRoute europe;
    std::shared_ptr<S3Control> control = open();
    std::string alias;
    std::string arn;

    std::shared_ptr<S3Control> open() {
        models::config::LocalRegionalConfig config;
        config.regions["us-west-2"].origin = west.route();
        config.regions["eu-west-1"].origin = europe.route();
        const std::map<std::string, std::string> buckets = {{"m-usw2", "us-west-2"},
                                                            {"m-euw1", "eu-west-1"}};
        // The map is captured by value, since the service keeps the callback after open() has
        // returned.
        return open_with_regions(config, [buckets](const std::string& name) {
            const auto found = buckets.find(name);
            if (found == buckets.end()) {
                throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
            }
            return mrap::MemberBucket{name, found->second, false};
        });
    }

    json call(const std::string& operation, json input) {
        return call_operation(*control, test_account, operation, std::move(input), "us-west-2");
    }
    // Passes the token of an accepted asynchronous request to the describe operation, so the tests
    // can go on with the request's outcome.
    void complete(const json& accepted) {
        call("DescribeMultiRegionAccessPointOperation",
             {{"RequestTokenARN", accepted.at("RequestTokenARN")}});
    }
    void SetUp() override {
        // Listed with the later region first: the choice follows the region order.
        complete(call("CreateMultiRegionAccessPoint",
                      {{"ClientToken", "t1"},
                       {"Details",
                        {{"Name", "mrap1"},
                         {"Regions", {{{"Bucket", "m-usw2"}}, {{"Bucket", "m-euw1"}}}}}}}));
        const auto point = call("GetMultiRegionAccessPoint", {{"Name", "mrap1"}})["AccessPoint"];
        alias = point.at("Alias");
        // The region field of an MRAP's ARN is empty, hence the two colons after s3.
        arn = "arn:aws:s3::000000000000:accesspoint/" + alias;
        // Discards connections left over from setup, so each test counts from zero.
        west.drained();
        europe.drained();
    }
    // The member bucket, "none", or the refusal; in a request of its own.
    std::string resolved(const std::string& name, const std::string& request_id = "r") {
        const context::ContextScope scope(
            {.request_id = request_id, .lineage = {}, .region = "us-west-2"});
        return outcome_line(
            [&] {
                const auto found = control->mraps().resolve(name);
                // Includes the ARN and name, so a lookup by alias also proves that the rest of the
                // resolution was filled in.
                return found ? found->bucket + " " + found->arn + " " + found->name : "none";
            },
            {.form = "{status} {code}: {message}"});
    }
};

TEST_F(MrapDataPath, ResolvesAliasHostsAndArnsOnly) {
    // eu-west-1 sorts before us-west-2, so the bucket listed second at creation is the one
    // expected.
    const auto chosen = "m-euw1 " + arn + " mrap1";
    const auto missing = "404 NoSuchMultiRegionAccessPoint: Regional resource does not exist";
    // The refusals split by shape. "mrap1" and the plain bucket host are neither an ARN nor end in
    // ".mrap", so they give none before any lookup. The unknown ".mrap" host and the unknown
    // multi-region ARN get the 404. The last ARN names a region, so it lacks the multi-region
    // prefix and gives none.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {alias, chosen},
        {alias + ".s3.localhost:4566", chosen},
        {alias + ".s3.localhost.", chosen},
        {alias + ".accesspoint.s3-global.amazonaws.com", chosen},
        {arn, chosen},
        {"mrap1", "none"},
        {"bucket.s3.localhost:4566", "none"},
        {"0123456789abcdef0123456789abcdef.mrap.s3.localhost", missing},
        {"arn:aws:s3::000000000000:accesspoint/other.mrap", missing},
        {"arn:aws:s3:us-west-2:000000000000:accesspoint/ap", "none"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(resolved(name), expected) << name;
}

TEST_F(MrapDataPath, TakesTheFirstReachableActiveMemberInRegionOrder) {
    europe.close();
    EXPECT_EQ(resolved(alias, "r1"), "m-usw2 " + arn + " mrap1");
    west.close();
    EXPECT_EQ(resolved(alias, "r2"), "503 ServiceUnavailable: No reachable active MRAP member");
    // The first region comes back into use as soon as it answers again; neither the fallback nor
    // the earlier refusal carries over to a new request.
    europe.reopen();
    EXPECT_EQ(resolved(alias, "r3"), "m-euw1 " + arn + " mrap1");
}

TEST_F(MrapDataPath, SkipsRoutesDialledDown) {
    const auto accepted =
        call("SubmitMultiRegionAccessPointRoutes",
             {{"Mrap", arn},
              {"RouteUpdates",
               {{{"Bucket", "m-euw1"}, {"Region", "eu-west-1"}, {"TrafficDialPercentage", 0}}}}});
    (void)accepted;
    call("GetMultiRegionAccessPointRoutes", {{"Mrap", arn}});
    // The europe listener is still open here, so only the dial of 0 can have taken m-euw1 out of
    // the choice.
    EXPECT_EQ(resolved(alias, "r1"), "m-usw2 " + arn + " mrap1");
}

TEST_F(MrapDataPath, ProbesEachMemberRouteOncePerRequest) {
    {
        const context::ContextScope scope(
            {.request_id = "one", .lineage = {}, .region = "us-west-2"});
        // The five hooks of one request (host, preparation, targets, precheck, authorization).
        for (int hook = 0; hook < 5; ++hook) {
            EXPECT_EQ(control->mraps().resolve(alias)->bucket, "m-euw1");
        }
    }
    // Five resolutions made one connection, so four were served from the kept choice. West shows 0
    // because the search stops at the first member that passes.
    EXPECT_EQ(europe.drained(), 1);
    EXPECT_EQ(west.drained(), 0);
    EXPECT_EQ(resolved(alias, "two"), "m-euw1 " + arn + " mrap1");
    EXPECT_EQ(europe.drained(), 1) << "a new request chooses again";

    // The same check for a fallback: the kept choice must be the member that passed, not the first
    // one tried.
    europe.close();
    {
        const context::ContextScope scope(
            {.request_id = "three", .lineage = {}, .region = "us-west-2"});
        for (int hook = 0; hook < 5; ++hook) {
            EXPECT_EQ(control->mraps().resolve(alias)->bucket, "m-usw2");
        }
    }
    // West's count was last emptied at 0 and request "two" went to europe, so this one connection
    // belongs to request "three".
    EXPECT_EQ(west.drained(), 1);
}

TEST_F(MrapDataPath, RegionalPoliciesNameTheRequestedResource) {
    const json policy = {{"Version", "2012-10-17"},
                         {"Statement",
                          {{{"Effect", "Deny"},
                            {"Principal", "*"},
                            {"Action", "s3:GetObject"},
                            {"Resource", arn + "/object/*"}}}}};
    complete(
        call("PutMultiRegionAccessPointPolicy",
             {{"ClientToken", "p1"}, {"Details", {{"Name", "mrap1"}, {"Policy", policy.dump()}}}}));
    // The region passed here differs from the region of the fixture's calls, which shows that the
    // context value comes from the argument.
    const auto with = control->mraps().authorization("eu-west-1", arn);
    ASSERT_EQ(with.policies.size(), 1u);
    EXPECT_EQ(with.policies[0].source, arn);
    EXPECT_EQ(with.context.at("aws:RequestedRegion"), std::vector<std::string>{"eu-west-1"});

    // No record exists for this Outposts bucket, so there is no policy, yet the requested region
    // must still be set.
    const auto bucket_arn =
        "arn:aws:s3-outposts:us-west-2:000000000000:outpost/op-0123456789abcdef0/bucket/b1";
    const auto none =
        control->mraps().authorization("us-west-2", bucket_arn + std::string("/object/k"));
    EXPECT_TRUE(none.policies.empty());
    EXPECT_EQ(none.context.at("aws:RequestedRegion"), std::vector<std::string>{"us-west-2"});
}

TEST(RegionalAuthorization, ReadsTheOutpostsBucketRecordOfAnObjectArn) {
    // Declared before the service so that the change log's directory is removed only after the
    // service is gone.
    test_support::TempDirectory directory;
    const std::string bucket =
        "arn:aws:s3-outposts:us-west-2:000000000000:outpost/op-0123456789abcdef0/bucket/b1";
    const json policy = {{"Version", "2012-10-17"},
                         {"Statement",
                          {{{"Effect", "Allow"},
                            {"Principal", "*"},
                            {"Action", "s3-outposts:GetObject"},
                            {"Resource", bucket + "/object/*"}}}}};
    // The second key extends the first by "-bare" and its record has no policy, so a lookup by
    // prefix instead of by exact key would wrongly return the first bucket's policy.
    const json records = {{bucket, {{"Kind", "outposts-bucket"}, {"Policy", policy.dump()}}},
                          {bucket + "-bare", {{"Kind", "outposts-bucket"}}}};
    auto control = std::make_shared<S3Control>(test_account, std::make_shared<clock::ManualClock>(),
                                               "000000000000/s3control");
    control->start(
        std::make_shared<clients::catalog::MemorySnapshotStore>(
            true,
            json{{"account", test_account}, {"schema", 1}, {"state", {{"regional", records}}}}),
        std::make_shared<clients::catalog::ChangeLog>(directory.path(), "s3control",
                                                      "000000000000/s3control", nullptr,
                                                      clients::catalog::ChangeLog::Options{}));
    // The object key itself contains "/object/", so the record is found only if the ARN is cut at
    // the first one. The policy is still reported under the full object ARN.
    const auto object = bucket + "/object/a/b/object/c";
    const auto found = control->mraps().authorization("us-west-2", object);
    ASSERT_EQ(found.policies.size(), 1u);
    EXPECT_EQ(found.policies[0].source, object);
    EXPECT_EQ(found.policies[0].document, policy.dump());
    EXPECT_EQ(found.context,
              (models::authorization::Context{{"aws:RequestedRegion", {"us-west-2"}}}));
    // A record without a policy gives the same answer as no record: no policies, and the region as
    // the only context entry.
    const auto bare = control->mraps().authorization("us-west-2", bucket + "-bare/object/k");
    EXPECT_TRUE(bare.policies.empty());
    EXPECT_EQ(bare.context.size(), 1u);
    control->stop();
}

}  // namespace
}  // namespace quoravin::services::s3control
