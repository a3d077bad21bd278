/*
 * Drives the multi-region access point operations of S3 Control through JSON calls, and checks the
 * record index, the route reader and the strict JSON comparison directly. The fixture opens a
 * control over two route listeners and a bucket map that the tests share with the control's bucket
 * lookup, so a test can take a bucket or a route away between two steps. Create, delete and policy
 * requests answer a token and take effect when that token is described; a route update takes
 * effect at the next read of the routes. The steps of a test therefore depend on their order:
 * create, describe, then read.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "models/json_equal.hpp"
#include "services/s3control/mrap/records.hpp"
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

class MrapControl : public ControlTest {
  protected:
    // This listener also stands behind the ap-test regions, so closing it cuts off more than
    // us-west-2; closing the other one cuts off eu-west-1 alone.
    RouteListener west;
    RouteListener europe;
    // Bucket name → region; "!" before the region marks an Outposts bucket.
    std::shared_ptr<std::map<std::string, std::string>> buckets =
        std::make_shared<std::map<std::string, std::string>>(
            std::map<std::string, std::string>{{"m-usw2", "us-west-2"},
                                               {"m-euw1", "eu-west-1"},
                                               {"m-usw2-b", "us-west-2"},
                                               {"m-euw1-b", "eu-west-1"},
                                               {"m-use1", "us-east-1"},
                                               {"m-out", "!us-west-2"},
                                               {"m-dir--usw2-az1--x-s3", "us-west-2"}});
    // Must stay declared after the listeners and the bucket map: members are initialized in
    // declaration order, and open() reads both listeners' routes and copies the map's pointer.
    std::shared_ptr<S3Control> control = open();

    std::shared_ptr<S3Control> open() {
        models::config::LocalRegionalConfig config;
        config.regions["us-west-2"].origin = west.route();
        config.regions["eu-west-1"].origin = europe.route();
        // Fifteen more regions behind the us-west-2 listener, for MRAPs of 17 members.
        for (int at = 2; at < 17; ++at) {
            // The names run from ap-test-2 to ap-test-16. BoundaryLengthsAreAccepted builds the
            // same names for its members 2 to 16, so the two loops must keep the same bounds.
            config.regions["ap-test-" + std::to_string(at)].origin = west.route();
        }
        // The lambda holds a copy of the shared pointer, not of the map, so a bucket that a test
        // adds or erases after the control is open shows at the next lookup.
        return open_with_regions(config, [buckets = buckets](const std::string& name) {
            const auto found = buckets->find(name);
            if (found == buckets->end())
                throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
            // "!us-west-2" gives an Outposts bucket in "us-west-2"; the mark is cut off before the
            // region is handed on.
            const bool outposts = found->second.starts_with("!");
            return mrap::MemberBucket{name, outposts ? found->second.substr(1) : found->second,
                                      outposts};
        });
    }

    json call(const std::string& operation, json input = json::object(),
              const std::string& region = "us-west-2") {
        return call_operation(*control, test_account, operation, std::move(input), region);
    }
    // Takes the same path as call(), but turns the outcome into one line of text, so a test
    // compares status, code and message at once, as in "409 Conflict: MRAP already exists".
    std::string refusal(const std::string& operation, json input = json::object(),
                        const std::string& region = "us-west-2") {
        return outcome_line([&] { return call(operation, input, region).dump(); },
                            {.form = "{status} {code}: {message}"});
    }
    // The us-west-2 member comes first and the eu-west-1 member second; the route test relies on
    // this order when it reads routes[0] and routes[1].
    static json details(const std::string& name = "mr1") {
        return {{"Name", name}, {"Regions", {{{"Bucket", "m-usw2"}}, {{"Bucket", "m-euw1"}}}}};
    }
    // Returns the request token while the request is still pending; the access point cannot be
    // read until describe() has been called on it. Two calls with the defaults carry the same
    // client token and details, and so are one request.
    std::string create(const std::string& token = "t1", json body = details()) {
        return call("CreateMultiRegionAccessPoint", {{"ClientToken", token}, {"Details", body}})
            .at("RequestTokenARN");
    }
    // Not a plain read: the first call for a token carries out the pending request, and later
    // calls return the stored outcome. Tests call it for this effect even where they drop the
    // result.
    json describe(const std::string& token) {
        return call("DescribeMultiRegionAccessPointOperation", {{"RequestTokenARN", token}})
            .at("AsyncOperation");
    }
    // Counts every record of the regional table, including asynchronous requests and client
    // tokens, so a refused call that left any of these behind would change the number.
    std::size_t regional_records() const { return (*control->snapshot())[Member::regional].size(); }
};

TEST_F(MrapControl, CreateCompletesAtTheFirstDescribeAndKeepsItsClientToken) {
    const auto token = create();
    EXPECT_TRUE(token.starts_with("arn:aws:s3:us-west-2:000000000000:async-request/mrap/"));
    // Accepting the request does not create the access point yet, so its name is still unknown
    // here.
    EXPECT_EQ(refusal("GetMultiRegionAccessPoint", {{"Name", "mr1"}}),
              "404 NoSuchMultiRegionAccessPoint: Regional resource does not exist");
    const auto done = describe(token);
    EXPECT_EQ(done["RequestStatus"], "SUCCEEDED");
    EXPECT_EQ(done["Operation"], "CreateMultiRegionAccessPoint");
    EXPECT_EQ(done["ResponseDetails"],
              json({{"MultiRegionAccessPointDetails", {{"Regions", json::array()}}}}));
    EXPECT_EQ(describe(token), done) << "a second describe returns the stored outcome";

    const auto point = call("GetMultiRegionAccessPoint", {{"Name", "mr1"}})["AccessPoint"];
    const std::string alias = point["Alias"];
    // 32 characters followed by the 5 of ".mrap", 37 in all.
    EXPECT_EQ(alias.size(), 32u + 5u);
    EXPECT_TRUE(alias.ends_with(".mrap"));
    EXPECT_EQ(point["Status"], "READY");
    EXPECT_FALSE(point.contains("Routes"));
    // The routes operation takes the alias here and the plain name in other tests, and answers
    // with the full ARN either way it is asked here. The ARN has an empty region field, hence the
    // two colons in a row after "s3".
    const auto routes = call("GetMultiRegionAccessPointRoutes", {{"Mrap", alias}});
    EXPECT_EQ(routes["Mrap"], "arn:aws:s3::000000000000:accesspoint/" + alias);
    for (const auto& route : routes["Routes"]) EXPECT_EQ(route["TrafficDialPercentage"], 100);

    // The client token is looked at before the name: without that, this repeat would meet the
    // existing "mr1" and be refused as a conflict.
    EXPECT_EQ(create(), token) << "the same client token and details, after completion";
    // Strict equality: 1 and 1.0 differ, so the fingerprint differs.
    auto other = details();
    // The added member makes these details differ from those stored under "t1"; the comparison of
    // 1 with 1.0 itself is covered by CompareStrictly.
    other["Regions"][0]["Extra"] = 1.0;
    // The second pair sends the very details stored under "t1" but for another operation, which
    // shows that a client token is bound to its operation as well as to its details.
    for (const auto& [operation, body] :
         std::vector<std::pair<std::string, json>>{{"CreateMultiRegionAccessPoint", other},
                                                   {"DeleteMultiRegionAccessPoint", details()}}) {
        EXPECT_EQ(refusal(operation, {{"ClientToken", "t1"}, {"Details", body}}),
                  "409 IdempotencyConflict: ClientToken was used with different parameters")
            << operation;
    }
    // A fresh client token has no stored request to match, so the call goes on to the name check
    // and is refused there.
    EXPECT_EQ(
        refusal("CreateMultiRegionAccessPoint", {{"ClientToken", "t2"}, {"Details", details()}}),
        "409 Conflict: MRAP already exists");
}

TEST_F(MrapControl, DeleteByAliasRemovesTheFoundAccessPoint) {
    describe(create());
    const auto alias = call("GetMultiRegionAccessPoint", {{"Name", "mr1"}})["AccessPoint"]["Alias"]
                           .get<std::string>();
    // The alias goes into the "Name" member, the same place a plain name would take.
    const auto token =
        call("DeleteMultiRegionAccessPoint",
             {{"ClientToken", "d1"}, {"Details", {{"Name", alias}}}})["RequestTokenARN"]
            .get<std::string>();
    // The delete under "d1" has not been described and is therefore still pending. This check has
    // to come before the describe below, which ends that request.
    EXPECT_EQ(refusal("DeleteMultiRegionAccessPoint",
                      {{"ClientToken", "d2"}, {"Details", {{"Name", alias}}}}),
              "409 Conflict: Another operation is in progress");
    EXPECT_EQ(describe(token)["RequestStatus"], "SUCCEEDED");
    EXPECT_EQ(refusal("GetMultiRegionAccessPoint", {{"Name", "mr1"}}),
              "404 NoSuchMultiRegionAccessPoint: Regional resource does not exist");
    EXPECT_TRUE(call("ListMultiRegionAccessPoints")["AccessPoints"].empty());
}

TEST_F(MrapControl, PolicyCompletesAtDescribe) {
    describe(create());
    const auto arn = "arn:aws:s3::000000000000:accesspoint/" +
                     call("GetMultiRegionAccessPoint", {{"Name", "mr1"}})["AccessPoint"]["Alias"]
                         .get<std::string>();
    // The policy status has an answer before any policy exists, namely not public, while reading
    // the policy itself is a 404.
    EXPECT_EQ(call("GetMultiRegionAccessPointPolicyStatus", {{"Name", "mr1"}}),
              json({{"Established", {{"IsPublic", false}}}}));
    EXPECT_EQ(refusal("GetMultiRegionAccessPointPolicy", {{"Name", "mr1"}}),
              "404 NoSuchMultiRegionAccessPointPolicy: Policy does not exist");
    const json policy = {{"Version", "2012-10-17"},
                         {"Statement",
                          {{{"Effect", "Allow"},
                            {"Principal", {{"AWS", "arn:aws:iam::000000000000:root"}}},
                            {"Action", "s3:GetObject"},
                            {"Resource", arn + "/object/*"}}}}};
    // The policy travels as JSON text inside the details, not as a nested object, so the later
    // checks compare it with the same dump() text.
    const auto token =
        call("PutMultiRegionAccessPointPolicy",
             {{"ClientToken", "p1"},
              {"Details", {{"Name", "mr1"}, {"Policy", policy.dump()}}}})["RequestTokenARN"]
            .get<std::string>();
    EXPECT_EQ(describe(token)["RequestStatus"], "SUCCEEDED");
    const auto got = call("GetMultiRegionAccessPointPolicy", {{"Name", "mr1"}})["Policy"];
    // Once the request is complete, the established and the proposed policy are the same text.
    EXPECT_EQ(got["Established"]["Policy"], policy.dump());
    EXPECT_EQ(got["Proposed"]["Policy"], policy.dump());
}

TEST_F(MrapControl, MemberGoneAtCompletionFailsTheRequest) {
    const auto token = create();
    // The bucket is erased after the request was accepted, so the refusal can come only from the
    // second look at the members during completion.
    buckets->erase("m-euw1");
    // The failure is part of the answer and does not make the describe call itself fail. The code
    // is the one thrown by the bucket lookup, while the message is a general one that replaces the
    // lookup's own.
    const auto done = describe(token);
    EXPECT_EQ(done["RequestStatus"], "FAILED");
    EXPECT_EQ(done["ResponseDetails"]["ErrorDetails"]["Code"], "NoSuchBucket");
    EXPECT_EQ(done["ResponseDetails"]["ErrorDetails"]["Message"],
              "Regional operation failed; member or route unavailable");
    EXPECT_TRUE(call("ListMultiRegionAccessPoints")["AccessPoints"].empty());
}

TEST_F(MrapControl, RouteUpdatesApplyAtTheNextReadOrFailOnce) {
    describe(create());
    // Names the route by its region alone; the update further down names it by region and bucket
    // together, and both forms are accepted.
    const json zero_europe = {
        {"Mrap", "mr1"},
        {"RouteUpdates", {{{"Region", "eu-west-1"}, {"TrafficDialPercentage", 0}}}}};
    EXPECT_EQ(call("SubmitMultiRegionAccessPointRoutes", zero_europe), json::object());
    // Nothing has read the routes since the first submit, so that update is still waiting and
    // blocks even an identical one.
    EXPECT_EQ(refusal("SubmitMultiRegionAccessPointRoutes", zero_europe),
              "409 Conflict: A route update is in progress");
    // This read applies the waiting update. The update names only the European route, so the other
    // one keeps its 100.
    auto routes = call("GetMultiRegionAccessPointRoutes", {{"Mrap", "mr1"}})["Routes"];
    EXPECT_EQ(routes[1]["TrafficDialPercentage"], 0);
    EXPECT_EQ(routes[0]["TrafficDialPercentage"], 100);

    // Back to 100 while Europe's route is closed: the next read answers 503 once.
    json back = zero_europe;
    back["RouteUpdates"][0]["TrafficDialPercentage"] = 100;
    back["RouteUpdates"][0]["Bucket"] = "m-euw1";
    EXPECT_EQ(call("SubmitMultiRegionAccessPointRoutes", back), json::object());
    // Closed after the submit, so that the update is accepted and the unreachable route is met
    // when the update is applied.
    europe.close();
    EXPECT_EQ(refusal("GetMultiRegionAccessPointRoutes", {{"Mrap", "mr1"}}),
              "503 ServiceUnavailable: Configured local route is not reachable");
    // The failed read has used up the waiting update, so this one answers although the listener is
    // still closed, and the dial stays at the 0 set earlier.
    routes = call("GetMultiRegionAccessPointRoutes", {{"Mrap", "mr1"}})["Routes"];
    EXPECT_EQ(routes[1]["TrafficDialPercentage"], 0) << "the old routes stay";
}

TEST_F(MrapControl, BadInputIsRefusedAndStoresNothing) {
    describe(create());
    // Taken once "mr1" is complete, so its own records are part of the baseline.
    const auto before = regional_records();
    json eighteen = json::array();
    // The eighteen entries name the same bucket, which also breaks the rule of distinct regions;
    // the expected answer shows that the number of members is checked first.
    for (int at = 0; at < 18; ++at) eighteen.push_back({{"Bucket", "m-usw2"}});
    const auto with_regions = [](json regions) {
        return json{{"Name", "mr2"}, {"Regions", std::move(regions)}};
    };
    const auto submit = [](json updates) {
        return json{{"Mrap", "mr1"}, {"RouteUpdates", std::move(updates)}};
    };
    // Where an input breaks several rules, the expected answer also fixes the order of the checks.
    // A name of 51 bytes meets the access point limit of 50, but one of 64 bytes is already
    // refused by the general rule for resource names. A dial of 100.0 is refused like 50, because
    // the number must be an integer.
    const struct {
        std::string operation;
        json input;
        std::string region;
        std::string answer;
    } cases[] = {
        {"ListMultiRegionAccessPoints", json::object(), "us-east-1",
         "400 InvalidRequest: MRAP control requests require us-west-2"},
        {"CreateMultiRegionAccessPoint",
         {{"ClientToken", "b"}, {"Details", with_regions(eighteen)}},
         "us-west-2",
         "400 InvalidRequest: MRAP requires 1..17 member buckets"},
        {"CreateMultiRegionAccessPoint",
         {{"ClientToken", "b"}, {"Details", with_regions(json::array())}},
         "us-west-2",
         "400 InvalidRequest: MRAP requires 1..17 member buckets"},
        {"CreateMultiRegionAccessPoint",
         {{"ClientToken", "b"},
          {"Details", with_regions({{{"Bucket", "m-usw2"}}, {{"Bucket", "m-usw2-b"}}})}},
         "us-west-2",
         "400 InvalidRequest: MRAP requires distinct member regions"},
        {"CreateMultiRegionAccessPoint",
         {{"ClientToken", "b"}, {"Details", with_regions({{{"Bucket", "m-dir--usw2-az1--x-s3"}}})}},
         "us-west-2",
         "400 InvalidRequest: MRAP members must be general-purpose buckets"},
        {"CreateMultiRegionAccessPoint",
         {{"ClientToken", "b"}, {"Details", with_regions({{{"Bucket", "m-out"}}})}},
         "us-west-2",
         "400 InvalidRequest: MRAP members must be general-purpose buckets"},
        {"CreateMultiRegionAccessPoint",
         {{"ClientToken", "b"}, {"Details", with_regions({{{"Bucket", "m-use1"}}})}},
         "us-west-2",
         "501 NotImplemented: A configured reachable local regional provider is required"},
        {"CreateMultiRegionAccessPoint",
         {{"ClientToken", "b"},
          {"Details", with_regions({{{"Bucket", "m-usw2"}, {"BucketAccountId", "111122223333"}}})}},
         "us-west-2",
         "403 AccessDenied: Access denied"},
        {"CreateMultiRegionAccessPoint",
         {{"ClientToken", std::string(65, 't')}, {"Details", details("mr2")}},
         "us-west-2",
         "400 InvalidRequest: Client token exceeds 64 bytes"},
        {"CreateMultiRegionAccessPoint",
         {{"ClientToken", "b"}, {"Details", details(std::string(51, 'm'))}},
         "us-west-2",
         "400 InvalidRequest: MRAP name exceeds 50 bytes"},
        {"CreateMultiRegionAccessPoint",
         {{"ClientToken", "b"}, {"Details", details(std::string(64, 'm'))}},
         "us-west-2",
         "400 InvalidRequest: Invalid regional resource name"},
        {"CreateMultiRegionAccessPoint",
         {{"ClientToken", "b"}},
         "us-west-2",
         "400 InvalidRequest: Missing Name"},
        {"SubmitMultiRegionAccessPointRoutes",
         submit({{{"Bucket", "m-usw2"}, {"TrafficDialPercentage", 0}},
                 {{"Bucket", "m-euw1"}, {"TrafficDialPercentage", 0}}}),
         "us-west-2", "400 InvalidRequest: At least one MRAP route must remain active"},
        {"SubmitMultiRegionAccessPointRoutes",
         submit({{{"Bucket", "m-usw2"}, {"TrafficDialPercentage", 50}}}), "us-west-2",
         "400 InvalidRequest: TrafficDialPercentage must be 0 or 100"},
        {"SubmitMultiRegionAccessPointRoutes",
         submit({{{"Bucket", "m-usw2"}, {"TrafficDialPercentage", 100.0}}}), "us-west-2",
         "400 InvalidRequest: TrafficDialPercentage must be 0 or 100"},
        {"SubmitMultiRegionAccessPointRoutes",
         submit({{{"Bucket", "m-usw2"}, {"TrafficDialPercentage", 0}},
                 {{"Bucket", "m-usw2"}, {"TrafficDialPercentage", 100}}}),
         "us-west-2", "400 InvalidRequest: Route must identify a distinct member bucket or region"},
        {"SubmitMultiRegionAccessPointRoutes", submit({{{"TrafficDialPercentage", 0}}}),
         "us-west-2", "400 InvalidRequest: Route must identify a distinct member bucket or region"},
        {"SubmitMultiRegionAccessPointRoutes", submit(json::array()), "us-west-2",
         "400 InvalidRequest: RouteUpdates required"},
        {"DeleteMultiRegionAccessPoint",
         {{"ClientToken", "b"}, {"Details", {{"Name", "none"}}}},
         "us-west-2",
         "404 NoSuchMultiRegionAccessPoint: Regional resource does not exist"},
        {"DescribeMultiRegionAccessPointOperation",
         {{"RequestTokenARN", "nothing"}},
         "us-west-2",
         "404 NoSuchMultiRegionAccessPoint: Regional resource does not exist"},
        {"GetMultiRegionAccessPointSomething",
         {{"Name", "mr1"}},
         "us-west-2",
         "501 NotImplemented: A configured reachable local regional provider is required"},
    };
    // The create cases reuse the client token "b" with different details and never get an
    // idempotency conflict, so a refused request does not claim its token.
    for (const auto& one : cases) {
        EXPECT_EQ(refusal(one.operation, one.input, one.region), one.answer)
            << one.operation << " " << one.input.dump();
    }
    // Closed last, because the cases above expect answers given with the route open. The details
    // sent next are valid, which leaves the closed route as the reason for the refusal.
    west.close();
    EXPECT_EQ(refusal("CreateMultiRegionAccessPoint",
                      {{"ClientToken", "b"}, {"Details", details("mr2")}}),
              "503 ServiceUnavailable: Configured local route is not reachable");
    EXPECT_EQ(regional_records(), before);
}

TEST_F(MrapControl, BoundaryLengthsAreAccepted) {
    // A token of 64 bytes and a name of 50 are the longest accepted; the refusal test uses 65 and
    // 51.
    const auto token = create(std::string(64, 't'), details(std::string(50, 'm')));
    EXPECT_EQ(describe(token)["RequestStatus"], "SUCCEEDED");
    json seventeen = json::array();
    for (int at = 0; at < 17; ++at) {
        // Bucket b0 lies in us-west-2, b1 in eu-west-1, and b2 to b16 in ap-test-2 to ap-test-16:
        // seventeen distinct regions, each with a configured route.
        const auto name = "b" + std::to_string(at);
        (*buckets)[name] = at == 0   ? "us-west-2"
                           : at == 1 ? "eu-west-1"
                                     : "ap-test-" + std::to_string(at);
        seventeen.push_back({{"Bucket", name}});
    }
    const auto many = create("s17", {{"Name", "mr17"}, {"Regions", seventeen}});
    EXPECT_EQ(describe(many)["RequestStatus"], "SUCCEEDED");
    EXPECT_EQ(
        call("GetMultiRegionAccessPoint", {{"Name", "mr17"}})["AccessPoint"]["Regions"].size(),
        17u);
}

TEST_F(MrapControl, QuotaCountsLiveRecordsOnly) {
    // Writes request records straight into the state, without the checks of the operations. Both
    // fills use the same keys, starting from "arn:filler/0", and the names "f0", "f1" and so on
    // never match the access points of this test.
    const auto fill = [&](std::size_t count, const char* status) {
        control->transact([&](S3Control::Transaction& change, const Book&) {
            for (std::size_t at = 0; at < count; ++at) {
                change.put(Member::regional, "arn:filler/" + std::to_string(at),
                           models::s3control::record({{"Kind", mrap::operation_kind},
                                                      {"Name", "f" + std::to_string(at)},
                                                      {"RequestStatus", status}}));
            }
            return json::object();
        });
    };
    // A full quota of finished requests counts for nothing, so the create that follows is
    // accepted.
    fill(mrap::regional_quota, "SUCCEEDED");
    EXPECT_EQ(control->mraps().index()->live_records(), 0u);
    const auto token = create();
    EXPECT_EQ(control->mraps().index()->live_records(), 1u)
        << "the request; its client token is not live";
    describe(token);
    // Puts 10001 running requests in place, and "mr1" is live as well, so the count is above the
    // quota of 10000 and the next create is refused.
    fill(mrap::regional_quota + 1, "IN_PROGRESS");
    EXPECT_EQ(refusal("CreateMultiRegionAccessPoint",
                      {{"ClientToken", "q"}, {"Details", details("mr2")}}),
              "429 TooManyRequestsException: Regional catalog quota exceeded");
}

TEST(MrapRecords, IndexFindsTheFirstRecordByNameAliasOrArn) {
    auto state = std::make_shared<models::s3control::ControlState>();
    const auto add = [&](const std::string& key, json value) {
        (*state)[Member::regional].insert_or_assign(key, models::s3control::record(value));
    };
    // The record with the larger key is added first, so a lookup that followed the order of
    // insertion would answer "arn:b" for "m" and fail the test.
    add("arn:b", {{"Kind", "mrap"}, {"Name", "m"}, {"Alias", "a.mrap"}, {"Arn", "arn:b"}});
    add("arn:a", {{"Kind", "mrap"}, {"Name", "m"}, {"Alias", "b.mrap"}, {"Arn", "arn:a"}});
    add("arn:c", {{"Kind", "outposts-endpoint"}, {"Name", "c"}});
    add("mrap-client:x", {{"Kind", "mrap-client"}});
    const mrap::Index index(state);
    EXPECT_EQ(index.find("m"), "arn:a") << "key order decides";
    EXPECT_EQ(index.find("a.mrap"), "arn:b");
    EXPECT_EQ(index.find("arn:b"), "arn:b");
    // The outposts record has the name "c", but names are indexed for records of the kind "mrap"
    // alone. It still counts as live, which makes three with the two access points; the client
    // token does not count.
    EXPECT_EQ(index.find("c"), std::nullopt);
    EXPECT_EQ(index.live_records(), 3u);
}

// An index derived from the one of the state before agrees with one built afresh after each
// change: a record added under a smaller key, replaced, removed, a request finishing.
TEST(MrapRecords, DerivedIndexAgreesWithAFreshOneAfterEachChange) {
    const json op_running = {
        {"Kind", "mrap-operation"}, {"Name", "m"}, {"RequestStatus", "IN_PROGRESS"}};
    const json op_done = {
        {"Kind", "mrap-operation"}, {"Name", "m"}, {"RequestStatus", "SUCCEEDED"}};
    // The steps build on each other. "arn:a" first takes the name "m" over from "arn:b" by its
    // smaller key, then gives it back when it is renamed to "p". "arn:op" ends by a change of
    // status and "arn:op2" by removal, the two ways a running request can leave the index.
    const struct {
        const char* key;
        json value;    // null: removed
        bool running;  // whether a request of "m" is in progress after the change
    } changes[] = {
        {"arn:b", {{"Kind", "mrap"}, {"Name", "m"}, {"Alias", "a.mrap"}, {"Arn", "arn:b"}}, false},
        {"arn:c", {{"Kind", "mrap"}, {"Name", "n"}, {"Alias", "c.mrap"}, {"Arn", "arn:c"}}, false},
        {"arn:a", {{"Kind", "mrap"}, {"Name", "m"}, {"Alias", "b.mrap"}, {"Arn", "arn:a"}}, false},
        {"arn:a", {{"Kind", "mrap"}, {"Name", "p"}, {"Alias", "b.mrap"}, {"Arn", "arn:a"}}, false},
        {"arn:op", op_running, true},
        {"mrap-client:x", {{"Kind", "mrap-client"}}, true},
        {"arn:op", op_done, false},
        {"arn:b", nullptr, false},
        {"arn:op2", op_running, true},
        {"arn:op2", nullptr, false},
    };
    // Covers the names, aliases and keys used by the access points above, and "z", which no record
    // carries.
    const std::vector<std::string> probes = {"m",      "n",     "p",     "a.mrap", "b.mrap",
                                             "c.mrap", "arn:a", "arn:b", "arn:c",  "z"};
    auto state = std::make_shared<models::s3control::ControlState>();
    auto derived = std::make_shared<const mrap::Index>(state);
    for (const auto& change : changes) {
        // Each step changes a copy, because the previous index still refers to the old state and
        // the difference is taken between the two.
        auto next = std::make_shared<models::s3control::ControlState>(*state);
        if (change.value.is_null()) {
            (*next)[Member::regional].erase(std::string(change.key));
        } else {
            (*next)[Member::regional].insert_or_assign(change.key,
                                                       models::s3control::record(change.value));
        }
        state = next;
        // Derived from the previous derived index, not from the fresh one, so an entry missed at
        // one step stays wrong and shows up in later comparisons.
        derived = std::make_shared<const mrap::Index>(state, *derived);
        const mrap::Index fresh(state);
        SCOPED_TRACE(std::string(change.key) + " " + change.value.dump());
        for (const auto& probe : probes)
            EXPECT_EQ(derived->find(probe), fresh.find(probe)) << probe;
        EXPECT_EQ(derived->live_records(), fresh.live_records());
        EXPECT_EQ(derived->in_progress("m"), change.running);
        EXPECT_EQ(fresh.in_progress("m"), change.running);
        // "n" names an access point but never a request, so it must not appear as in progress.
        EXPECT_FALSE(derived->in_progress("n"));
    }
    EXPECT_EQ(derived->find("m"), std::nullopt) << "arn:b gone, arn:a renamed";
    EXPECT_EQ(derived->find("p"), "arn:a");
    EXPECT_FALSE(derived->in_progress("m"));
}

TEST(MrapRecords, RoutesAreActiveOnlyAtTheInteger100) {
    // The last entry has no bucket and is left out, so three routes remain. The one with 100.0 is
    // kept but inactive.
    const json record = {{"Routes",
                          {{{"Bucket", "a"}, {"Region", "r1"}, {"TrafficDialPercentage", 100}},
                           {{"Bucket", "b"}, {"Region", "r2"}, {"TrafficDialPercentage", 100.0}},
                           {{"Bucket", "c"}, {"Region", "r3"}, {"TrafficDialPercentage", 0}},
                           {{"Region", "r4"}, {"TrafficDialPercentage", 100}}}}};
    const auto routes = mrap::routes(record);
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_TRUE(routes[0].active);
    EXPECT_FALSE(routes[1].active);
    EXPECT_FALSE(routes[2].active);
    EXPECT_EQ(routes[2].region, "r3");
}

TEST(MrapFingerprints, CompareStrictly) {
    // Signed 1 and unsigned 1 are equal, while 1 and 1.0 are not, although the JSON library's own
    // == treats them as equal. A member holding null also differs from an absent one.
    const struct {
        json left;
        json right;
        bool equal;
    } cases[] = {
        {json{{"a", 1}}, json{{"a", 1.0}}, false},
        {json{{"a", 1}}, json{{"a", 1u}}, true},
        {json{{"a", {1, 2}}}, json{{"a", {1, 2}}}, true},
        {json{{"a", nullptr}}, json::object(), false},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(models::json_equal(one.left, one.right), one.equal) << one.left << one.right;
    }
}

}  // namespace
}  // namespace quoravin::services::s3control
