#include "services/cloudwatch/paging.hpp"

#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch {
namespace {

using nlohmann::json;
using test_support::refusal_of;

json five() { return json::array({1, 2, 3, 4, 5}); }

TEST(CloudWatchPaging, PagesAndContinuesWithTheSameRequest) {
    const json first = page({{"MaxRecords", 2}}, five(), "MetricAlarms", 100);
    EXPECT_EQ(first["MetricAlarms"], json::array({1, 2}));
    ASSERT_TRUE(first.contains("NextToken"));
    const json second =
        page({{"MaxRecords", 2}, {"NextToken", first["NextToken"]}}, five(), "MetricAlarms", 100);
    EXPECT_EQ(second["MetricAlarms"], json::array({3, 4}));
    const json third =
        page({{"MaxRecords", 2}, {"NextToken", second["NextToken"]}}, five(), "MetricAlarms", 100);
    EXPECT_EQ(third, json({{"MetricAlarms", {5}}}));
    EXPECT_EQ(page(json::object(), json::array(), "Metrics", 500), json({{"Metrics", json::array()}}));
}

TEST(CloudWatchPaging, RefusesTokensOfOtherRequestsAndBadBounds) {
    const auto token = page({{"MaxRecords", 2}}, five(), "MetricAlarms", 100)["NextToken"];
    const auto fingerprint = page_fingerprint({{"MaxRecords", 2}}, "MetricAlarms");
    const auto padded = models::base64::encode(
        json::array({fingerprint, 2}).dump());  // standard alphabet, "=" padding
    struct Case {
        json input;
        std::string list;
        std::string message;
    };
    const Case cases[] = {
        {{{"MaxRecords", 3}, {"NextToken", token}}, "MetricAlarms", "NextToken does not match request"},
        {{{"MaxRecords", 2}, {"NextToken", token}}, "Metrics", "NextToken does not match request"},
        {{{"MaxRecords", 2}, {"NextToken", 5}}, "MetricAlarms", "NextToken"},
        {{{"MaxRecords", 2}, {"NextToken", padded}}, "MetricAlarms", "NextToken"},
        {{{"MaxRecords", 2}, {"NextToken", models::base64::encode_url(R"(["x",-1])")}},
         "MetricAlarms", "NextToken"},
        {{{"MaxRecords", 2}, {"NextToken", page_token(fingerprint, 6)}}, "MetricAlarms",
         "Invalid page bounds"},
        {{{"MaxRecords", 0}}, "MetricAlarms", "Invalid page bounds"},
        {{{"MaxRecords", 101}}, "MetricAlarms", "Invalid page bounds"},
        {{{"MaxRecords", 1.0}}, "MetricAlarms", "MaxRecords"},
        {{{"MaxRecords", "2"}}, "MetricAlarms", "MaxRecords"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { page(c.input, five(), c.list, 100); }).message, c.message)
            << c.input.dump();
    }
}

TEST(CloudWatchPaging, TokensAreUrlSafeJsonOfFingerprintAndOffset) {
    const auto fingerprint = page_fingerprint({{"B", 1}, {"A", "x"}, {"NextToken", "t"}}, "Metrics");
    EXPECT_EQ(fingerprint, page_fingerprint({{"A", "x"}, {"B", 1}}, "Metrics"));
    EXPECT_EQ(fingerprint.size(), 64u);
    EXPECT_EQ(models::base64::decode_url(page_token(fingerprint, 7)),
              R"([")" + fingerprint + R"(",7])");
}

}  // namespace
}  // namespace quoravin::services::cloudwatch
