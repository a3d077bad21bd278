/*
 * Tests paging over short lists of numbers, from the raw input through the request layer's
 * decoding to the page that comes back. The tests follow tokens from page to page, then check
 * which refusal a foreign, malformed or out-of-range request meets, and finally that a token stays
 * tied to the members it was issued with.
 */
#include "services/cloudwatch/paging.hpp"

#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "routes/cloudwatch/requests.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch {
namespace {

using nlohmann::json;
using test_support::refusal_of;

json five() { return json::array({1, 2, 3, 4, 5}); }

// The page of `items` that `input` asks of `list`, decoded as the request layer decodes it.
json page(const json& input, json items, std::string_view list, std::size_t largest) {
    // The inner call has three arguments and reaches the service's page, found through the
    // namespace of its PageRequest argument, so this helper does not call itself.
    return page(routes::cloudwatch::page_request(input, list, largest), std::move(items), list);
}

TEST(CloudWatchPaging, PagesAndContinuesWithTheSameRequest) {
    const json first = page({{"MaxRecords", 2}}, five(), "MetricAlarms", 100);
    EXPECT_EQ(first["MetricAlarms"], json::array({1, 2}));
    ASSERT_TRUE(first.contains("NextToken"));
    // MaxRecords is repeated because it is one of the members the token is bound to.
    const json second =
        page({{"MaxRecords", 2}, {"NextToken", first["NextToken"]}}, five(), "MetricAlarms", 100);
    EXPECT_EQ(second["MetricAlarms"], json::array({3, 4}));
    const json third =
        page({{"MaxRecords", 2}, {"NextToken", second["NextToken"]}}, five(), "MetricAlarms", 100);
    // Comparing the whole answer also shows that the last page, one item short, has no NextToken.
    EXPECT_EQ(third, json({{"MetricAlarms", {5}}}));
    // Offset 0 of an empty list is a valid, empty page, not an offset past the end.
    EXPECT_EQ(page(json::object(), json::array(), "Metrics", 500), json({{"Metrics", json::array()}}));
}

TEST(CloudWatchPaging, RefusesTokensOfOtherRequestsAndBadBounds) {
    const auto token = page({{"MaxRecords", 2}}, five(), "MetricAlarms", 100)["NextToken"];
    // Tokens issued over a longer list, the last at offset 8.
    json ten = json::array();
    for (int i = 0; i < 10; ++i) ten.push_back(i);
    // Pages of two move the offset on from 2 to 4, 6 and then 8, which lies past the five items
    // that the cases page over.
    const auto eight = page({{"MaxRecords", 2}, {"NextToken", token}}, ten, "MetricAlarms", 100);
    const auto late =
        page({{"MaxRecords", 2}, {"NextToken", eight["NextToken"]}}, ten, "MetricAlarms", 100);
    const auto past =
        page({{"MaxRecords", 2}, {"NextToken", late["NextToken"]}}, ten, "MetricAlarms", 100);
    const auto padded = token.get<std::string>() + "=";
    // The earlier format: the JSON of [fingerprint, offset].
    const auto earlier = models::base64::encode_url(json::array({std::string(64, 'a'), 2}).dump());
    struct Case {
        json input;
        std::string list;
        std::string message;
    };
    // The first two cases change the page size and the list under a good token; 0 and 101 sit just
    // outside 1..100; 1.0 is refused although its value is whole.
    const Case cases[] = {
        {{{"MaxRecords", 3}, {"NextToken", token}},
         "MetricAlarms",
         "NextToken does not match request"},
        {{{"MaxRecords", 2}, {"NextToken", token}}, "Metrics", "NextToken does not match request"},
        {{{"MaxRecords", 2}, {"NextToken", 5}}, "MetricAlarms", "NextToken"},
        {{{"MaxRecords", 2}, {"NextToken", padded}}, "MetricAlarms", "NextToken"},
        {{{"MaxRecords", 2}, {"NextToken", models::base64::encode_url(R"(["x",-1])")}},
         "MetricAlarms",
         "NextToken"},
        {{{"MaxRecords", 2}, {"NextToken", earlier}}, "MetricAlarms", "NextToken"},
        {{{"MaxRecords", 2}, {"NextToken", past["NextToken"]}},
         "MetricAlarms",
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

// The token is bound to the list and every member but NextToken, whatever their order.
TEST(CloudWatchPaging, TokensBindTheOtherMembers) {
    const json input = {{"B", 1}, {"A", "x"}, {"MaxRecords", 2}};
    const auto token = page(input, five(), "Metrics", 500)["NextToken"].get<std::string>();
    // The token keeps to the URL-safe base64 alphabet, without the padding sign.
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_EQ(page({{"MaxRecords", 2}, {"A", "x"}, {"NextToken", token}, {"B", 1}}, five(),
                   "Metrics", 500)["Metrics"],
              json::array({3, 4}));
    // Only A differs here, "y" for "x", and that alone breaks the match.
    EXPECT_EQ(refusal_of([&] {
                  page({{"MaxRecords", 2}, {"A", "y"}, {"NextToken", token}, {"B", 1}}, five(),
                       "Metrics", 500);
              }).message,
              "NextToken does not match request");
}

}  // namespace
}  // namespace quoravin::services::cloudwatch
