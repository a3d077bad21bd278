/*
 * Pins down the small accessors of AwsRequest and AwsResponse: header and query lookup, the action
 * taken from the target header, the independence of copies and the order of response headers.
 */
#include "models/request.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::request {
namespace {

TEST(AwsRequest, HeaderLookupLowersOnlyAscii) {
    AwsRequest request;
    request.headers["x-amz-target"] = "DynamoDB_20120810.PutItem";
    request.headers["x-\xC3\x84"] = "umlaut";  // stored lower-case already: ä is not A-Z
    EXPECT_EQ(request.header("X-AMZ-TARGET"), "DynamoDB_20120810.PutItem");
    EXPECT_EQ(request.header("x-amz-target"), "DynamoDB_20120810.PutItem");
    // The lookup lowers X but leaves the bytes C3 84 alone. Full Unicode folding would turn them
    // into C3 A4 and miss the stored key.
    EXPECT_EQ(request.header("X-\xC3\x84"), "umlaut");
    EXPECT_FALSE(request.header("x-\xC3\xA4"));
}

TEST(AwsRequest, QueryValueTakesFirstExactMatch) {
    AwsRequest request;
    request.query = {{"Action", "A"}, {"Action", "A"}, {"Action", "B"}};
    EXPECT_EQ(request.query_value("Action"), "A");
    EXPECT_FALSE(request.query_value("action"));
}

TEST(AwsRequest, TargetAction) {
    // The action is what follows the last dot, so "A.B." gives an empty text, which differs from
    // the nullopt of an absent header. A target without a dot is taken whole.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"DynamoDB_20120810.PutItem", "PutItem"},
        {"AmazonSQS.SendMessage", "SendMessage"},
        {"A.B.", ""},
        {"PutItem", "PutItem"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [header, action] : cases) {
        AwsRequest request;
        if (header) request.headers["x-amz-target"] = *header;
        EXPECT_EQ(request.target_action(), action) << header.value_or("(none)");
    }
}

TEST(AwsRequest, CopySharesNothingObservable) {
    AwsRequest request;
    request.body = std::string("payload");
    request.headers["a"] = "1";
    AwsRequest copy = request;
    copy.body = std::string("other");
    copy.headers["a"] = "2";
    EXPECT_EQ(request.body.view(), "payload");
    EXPECT_EQ(request.headers["a"], "1");
}

TEST(AwsResponse, NewAndHeadersInCallOrder) {
    auto response = AwsResponse(200, "text/xml", Body())
                        .with_header("x-a", "1")
                        .with_header("x-a", "2");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "text/xml");
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(response.severed);
    // with_header appends and does not replace, so both x-a entries remain.
    ASSERT_EQ(response.headers.size(), 2u);
    EXPECT_EQ(response.headers[0].second, "1");
    EXPECT_EQ(response.headers[1].second, "2");
}

}  // namespace
}  // namespace quoravin::models::request
