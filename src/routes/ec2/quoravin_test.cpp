#include "routes/ec2/quoravin.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "routes/ec2/events.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::ec2::quoravin {
namespace {

using test_support::Refusal;
using test_support::refusal_of;
using Headers = std::map<std::string, std::string, std::less<>>;

const RegionCatalog regions({Region("us-east-1"), Region("eu-west-1")});

std::string credential(std::string_view region, std::string_view service) {
    return "AKIAEXAMPLE/20301231/" + std::string(region) + "/" + std::string(service) +
           "/aws4_request";
}

TEST(Ec2OwnRoutes, RegionComesFromTheCredentialScope) {
    const auto header = [](std::string_view region, std::string_view service) {
        return Headers{{"authorization", "AWS4-HMAC-SHA256 Credential=" +
                                             credential(region, service) +
                                             ", SignedHeaders=host, Signature=00"}};
    };
    EXPECT_EQ(scoped_region(regions, {}, header("eu-west-1", "ec2")).name(), "eu-west-1");
    // Presigned: the query credential.
    EXPECT_EQ(scoped_region(regions, {{"X-Amz-Credential", credential("eu-west-1", "ec2")}}, {})
                  .name(),
              "eu-west-1");
    // A header without "Credential=", or with a byte outside printable ASCII, gives way to the
    // query credential.
    const QueryMap query = {{"X-Amz-Credential", credential("us-east-1", "ec2")}};
    EXPECT_EQ(scoped_region(regions, query, {{"authorization", "Bearer x"}}).name(), "us-east-1");
    auto binary = header("eu-west-1", "ec2");
    binary["authorization"] += "\x01";
    EXPECT_EQ(scoped_region(regions, query, binary).name(), "us-east-1");

    const struct {
        const char* name;
        QueryMap query;
        Headers headers;
        Refusal refusal;
    } refused[] = {
        {"nothing", {}, {},
         {"MissingAuthenticationToken", "Request is missing a SigV4 Authorization header", 403}},
        {"four parts", {{"X-Amz-Credential", "a/b/c/d"}}, {},
         {"IncompleteSignature", "Malformed credential scope: a/b/c/d", 403}},
        {"s3", {}, header("us-east-1", "s3"),
         {"SignatureDoesNotMatch", "Credential should be scoped to correct service: 'ec2'.", 403}},
        {"unconfigured", {}, header("ap-south-2", "ec2"),
         {"InvalidRegion", "The region 'ap-south-2' is not enabled on this installation", 400}},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(refusal_of([&] { scoped_region(regions, row.query, row.headers); }),
                  row.refusal)
            << row.name;
    }
}

TEST(Ec2OwnRoutes, ErrorsAreJsonWithTheirCode) {
    const auto reply = error_response(AwsError("InvalidInstanceID.NotFound", "gone", 404));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.content_type, "application/json");
    EXPECT_EQ(reply.body.str(), R"({"__type":"InvalidInstanceID.NotFound","message":"gone"})");
    EXPECT_EQ(reply.header("x-amzn-errortype"), "InvalidInstanceID.NotFound");
    EXPECT_EQ(error_response(AwsError("Odd", "x", 42)).status, 500);
}

TEST(Ec2OwnRoutes, HistoryDocumentKeepsOrderAndMilliseconds) {
    using namespace models::ec2::events;
    using std::chrono::milliseconds;
    InstanceHistory history;
    const auto noon = models::date_time::Instant(std::chrono::seconds(1'924'948'800));  // 2030-12-31
    for (int i = 0; i < 205; ++i) {
        history.add({"step " + std::to_string(i), noon + milliseconds(500),
                     InstanceEventStatus::succeeded, InstanceEventStep::machine_launch});
    }
    EXPECT_EQ(history.dropped, 5u);
    const auto text = events::history_document("i-0abc", history);
    const auto document = nlohmann::json::parse(text);
    EXPECT_EQ(document["dropped"], 5);
    EXPECT_EQ(document["events"].size(), 200u);
    EXPECT_EQ(document["instanceId"], "i-0abc");
    EXPECT_TRUE(text.starts_with(R"({"dropped":5,"events":[{"detail":"step 5","status":)"
                                 R"("Succeeded","step":"MachineLaunch","time":"2030-12-31T)"))
        << text;
    EXPECT_EQ(document["events"][0]["time"].get<std::string>().substr(19), ".500Z");
    InstanceHistory whole_second;
    whole_second.add({"", noon, InstanceEventStatus::started, InstanceEventStep::remove});
    const auto second = nlohmann::json::parse(events::history_document("i-1", whole_second));
    EXPECT_EQ(second["events"][0]["time"], "2030-12-31T12:00:00.000Z");
    EXPECT_EQ(second["events"][0]["step"], "Delete");
    EXPECT_EQ(events::history_document("i-2", {}),
              R"({"dropped":0,"events":[],"instanceId":"i-2"})");
}

}  // namespace
}  // namespace quoravin::routes::ec2::quoravin
