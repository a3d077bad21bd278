/*
 * Tests the three tag operations through the bench, on one alarm and one dashboard that the
 * fixture creates. The first test follows successful changes to the tag lists, including their
 * order. The second sends requests that must fail and compares the stored document before and
 * after, so that a refusal which still wrote something would show.
 */
#include <gtest/gtest.h>

#include "test_support/monitoring_bench.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch {
namespace {

using nlohmann::json;
using test_support::MonitoringBench;
using test_support::Refusal;
using test_support::refusal_of;

const std::string kAlarm = "arn:aws:cloudwatch:us-east-1:123456789012:alarm:hi";
const std::string kDashboard = "arn:aws:cloudwatch::123456789012:dashboard/main";

// GoogleTest makes a new fixture for each test, so tag changes in one do not reach the other.
class CloudWatchTags : public ::testing::Test {
  protected:
    CloudWatchTags() {
        // The alarm starts with tags a and b in that order and the dashboard with none; the tests
        // below count on both.
        bench_.put_alarm(
            "hi", {{"Tags", json::parse(R"([{"Key":"a","Value":"0"},{"Key":"b","Value":"2"}])")}});
        bench_.call(
            "PutDashboard",
            {{"DashboardName", "main"},
             {"DashboardBody", R"({"widgets":[{"type":"text","properties":{"markdown":"m"}}]})"}});
    }
    json tags(const std::string& arn, std::string_view region = MonitoringBench::kRegion) {
        return bench_.call("ListTagsForResource", {{"ResourceARN", arn}}, region)["Tags"];
    }
    MonitoringBench bench_;
};

TEST_F(CloudWatchTags, TagAndUntagAlarmsAndDashboards) {
    bench_.call("TagResource",
                {{"ResourceARN", kAlarm}, {"Tags", {{{"Key", "a"}, {"Value", "1"}}}}});
    // Setting a again removes it and appends it, so it moves behind b with its new value.
    EXPECT_EQ(tags(kAlarm), json::parse(R"([{"Key":"b","Value":"2"},{"Key":"a","Value":"1"}])"));
    // The alarm has no tag zz; such a key is passed over without a refusal.
    bench_.call("UntagResource", {{"ResourceARN", kAlarm}, {"TagKeys", {"b", "zz"}}});
    EXPECT_EQ(tags(kAlarm), json::parse(R"([{"Key":"a","Value":"1"}])"));
    EXPECT_EQ(tags(kDashboard), json::array());
    // A dashboard is found whatever the region of the request.
    bench_.call("TagResource",
                {{"ResourceARN", kDashboard}, {"Tags", {{{"Key", "t"}, {"Value", ""}}}}},
                "eu-west-1");
    EXPECT_EQ(tags(kDashboard), json::parse(R"([{"Key":"t","Value":""}])"));
    const json before = bench_.document();
    // With no Tags member the call succeeds and leaves the document as it was.
    bench_.call("TagResource", {{"ResourceARN", kAlarm}});
    EXPECT_EQ(bench_.document(), before);
}

TEST_F(CloudWatchTags, RefusesWhatItCannotFindOrTakeAndKeepsTheTags) {
    const Refusal missing{"ResourceNotFound", "Alarm or dashboard does not exist", 400};
    const auto invalid = [](std::string message) {
        return Refusal{"InvalidParameterValue", std::move(message), 400};
    };
    json one_too_many = json::array();  // with the two the alarm has
    // k0 to k48 are 49 new keys; with a and b that makes 51, one over the limit.
    for (int i = 0; i < 49; ++i)
        one_too_many.push_back({{"Key", "k" + std::to_string(i)}, {"Value", "v"}});
    // In the first case both the region and Tags are wrong, and the missing record wins because it
    // is looked up before the tags are read. An empty ResourceARN counts as given and finds
    // nothing, while an absent one is a missing parameter.
    const struct {
        const char* operation;
        json input;
        const char* region;
        Refusal refusal;
    } cases[] = {
        {"TagResource", {{"ResourceARN", kAlarm}, {"Tags", "x"}}, "us-west-2", missing},
        {"ListTagsForResource",
         {{"ResourceARN", "arn:aws:cloudwatch:us-east-1:210987654321:alarm:hi"}},
         "us-east-1",
         missing},
        {"ListTagsForResource",
         {{"ResourceARN", "arn:aws:sns:us-east-1:123456789012:hi"}},
         "us-east-1",
         missing},
        {"ListTagsForResource", {{"ResourceARN", ""}}, "us-east-1", missing},
        {"TagResource",
         {{"ResourceARN", kAlarm},
          {"Tags", {{{"Key", "x"}, {"Value", "1"}}, {{"Key", "x"}, {"Value", "2"}}}}},
         "us-east-1",
         invalid("Invalid/duplicate tag")},
        {"TagResource",
         {{"ResourceARN", kAlarm}, {"Tags", one_too_many}},
         "us-east-1",
         invalid("At most 50 tags")},
        {"UntagResource",
         {{"ResourceARN", kAlarm}, {"TagKeys", {1}}},
         "us-east-1",
         invalid("TagKeys")},
        {"UntagResource",
         {{"ResourceARN", kAlarm}},
         "us-east-1",
         invalid("TagKeys must be a list")},
        {"TagResource",
         json::object(),
         "us-east-1",
         {"MissingParameter", "The request must contain the parameter ResourceARN", 400}},
    };
    const json before = bench_.document();
    for (const auto& [operation, input, region, refusal] : cases) {
        EXPECT_EQ(refusal_of([&] { bench_.call(operation, input, region); }), refusal)
            << input.dump();
    }
    EXPECT_EQ(bench_.document(), before);
}

}  // namespace
}  // namespace quoravin::services::cloudwatch
