#include "services/s3files/pages.hpp"

#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "models/error.hpp"
#include "routes/s3files/requests.hpp"
#include "test_support/error_of.hpp"

namespace quoravin::services::s3files {
namespace {

using nlohmann::json;

std::vector<json> numbered(std::size_t count) {
    std::vector<json> out;
    for (std::size_t n = 0; n < count; ++n) out.push_back(json{{"n", n}});
    return out;
}

json listed(const json& input, std::size_t count, std::string_view region = "us-east-1",
            std::string_view operation = "ListAccessPoints") {
    return page(quoravin::routes::s3files::decode::page(input), "accessPoints", numbered(count),
                region, operation);
}

std::string message_of(const json& input, std::size_t count, std::string_view region = "us-east-1",
                       std::string_view operation = "ListAccessPoints") {
    const auto error = test_support::error_of([&] { listed(input, count, region, operation); });
    EXPECT_EQ(error.code, "ValidationException");
    EXPECT_EQ(error.status, 400);
    return error.message;
}

std::string token_of(const json& input, std::uint64_t offset,
                     std::string_view operation = "ListAccessPoints") {
    return page_token(quoravin::routes::s3files::decode::page(input), offset, "us-east-1",
                      operation);
}

TEST(S3FilesPage, SizesAndTokens) {
    struct Case {
        std::string label;
        json input;
        std::size_t count;
        std::size_t first;  // n of the first item, when the page has one
        std::size_t length;
        std::optional<std::uint64_t> next;  // offset of the next token
    };
    const json fs = {{"fileSystemId", "fs-1"}};
    const Case cases[] = {
        {"empty list", json::object(), 0, 0, 0, std::nullopt},
        {"exactly 100 by default", json::object(), 100, 0, 100, std::nullopt},
        {"101 by default", json::object(), 101, 0, 100, 100},
        {"last of 101", {{"nextToken", token_of(json::object(), 100)}}, 101, 100, 1, std::nullopt},
        {"maxResults 2 over 5", {{"fileSystemId", "fs-1"}, {"maxResults", 2}}, 5, 0, 2, 2},
        {"offset equal to the count",
         {{"nextToken", token_of(json::object(), 5)}},
         5,
         0,
         0,
         std::nullopt},
        {"another maxResults on the next page",
         {{"fileSystemId", "fs-1"}, {"maxResults", 3}, {"nextToken", token_of(fs, 2)}},
         10,
         2,
         3,
         5},
        {"maxResults -5 is absent", {{"maxResults", -5}}, 101, 0, 100, 100},
        {"maxResults 2.5 is absent", {{"maxResults", 2.5}}, 101, 0, 100, 100},
        {"maxResults as a text is absent", {{"maxResults", "2"}}, 101, 0, 100, 100},
        {"nextToken as a number is ignored", {{"nextToken", 7}, {"maxResults", 1}}, 3, 0, 1, 1},
        {"nextToken null is ignored", {{"nextToken", nullptr}}, 3, 0, 3, std::nullopt},
        {"nextToken as an object is ignored",
         {{"nextToken", json::object()}},
         3,
         0,
         3,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto out = listed(c.input, c.count);
        ASSERT_TRUE(out["accessPoints"].is_array());
        ASSERT_EQ(out["accessPoints"].size(), c.length);
        if (c.length > 0) {
            EXPECT_EQ(out["accessPoints"][0]["n"], c.first);
        }
        if (!c.next) {
            EXPECT_FALSE(out.contains("nextToken"));
            continue;
        }
        ASSERT_TRUE(out.contains("nextToken"));
        EXPECT_EQ(out["nextToken"], token_of(c.input, *c.next));
    }
}

// The token is bound to the region, the operation and the members other than the paging ones.
TEST(S3FilesPage, TheTokenBindsTheListingNotItsPaging) {
    const auto out = listed({{"fileSystemId", "fs-1"}, {"maxResults", 2}}, 5);
    EXPECT_EQ(out["nextToken"], token_of({{"fileSystemId", "fs-1"}}, 2));
    EXPECT_EQ(out["nextToken"], token_of({{"fileSystemId", "fs-1"}, {"maxResults", 4}}, 2));
    EXPECT_NE(out["nextToken"], token_of({{"fileSystemId", "fs-2"}}, 2));
}

TEST(S3FilesPage, Refusals) {
    const json fs1 = {{"fileSystemId", "fs-1"}};
    // Padded: the standard alphabet's spelling of a text of 41 bytes.
    const auto standard = models::base64::encode(R"(["us-east-1","ListAccessPoints","{}",10])");
    struct Case {
        std::string label;
        json input;
        std::string_view region;
        std::string_view operation;
        std::string message;
    };
    const Case cases[] = {
        {"maxResults 0",
         {{"maxResults", 0}},
         "us-east-1",
         "ListAccessPoints",
         "maxResults must be 1..100"},
        {"maxResults 101",
         {{"maxResults", 101}},
         "us-east-1",
         "ListAccessPoints",
         "maxResults must be 1..100"},
        {"empty token", {{"nextToken", ""}}, "us-east-1", "ListAccessPoints", "Invalid token"},
        {"garbled token", {{"nextToken", "%%%"}}, "us-east-1", "ListAccessPoints", "Invalid token"},
        {"standard alphabet with padding",
         {{"nextToken", standard}},
         "us-east-1",
         "ListAccessPoints",
         "Invalid token"},
        {"three elements",
         {{"nextToken", models::base64::encode_url(R"(["us-east-1","ListAccessPoints","{}"])")}},
         "us-east-1",
         "ListAccessPoints",
         "Invalid token"},
        {"offset as a text",
         {{"nextToken",
           models::base64::encode_url(R"(["us-east-1","ListAccessPoints","{}","1"])")}},
         "us-east-1",
         "ListAccessPoints",
         "Invalid token"},
        {"negative offset",
         {{"nextToken", models::base64::encode_url(R"(["us-east-1","ListAccessPoints","{}",-1])")}},
         "us-east-1",
         "ListAccessPoints",
         "Invalid token"},
        {"trailing characters",
         {{"nextToken",
           models::base64::encode_url(R"(["us-east-1","ListAccessPoints","{}",1] x)")}},
         "us-east-1",
         "ListAccessPoints",
         "Invalid token"},
        {"another operation's token",
         {{"nextToken", token_of(json::object(), 1, "ListMountTargets")}},
         "us-east-1",
         "ListAccessPoints",
         "Token scope mismatch"},
        {"another region",
         {{"nextToken", token_of(json::object(), 1)}},
         "us-west-2",
         "ListAccessPoints",
         "Token scope mismatch"},
        {"another fileSystemId",
         {{"fileSystemId", "fs-2"}, {"nextToken", token_of(fs1, 1)}},
         "us-east-1",
         "ListAccessPoints",
         "Token scope mismatch"},
        {"offset past the end",
         {{"nextToken", token_of(json::object(), 6)}},
         "us-east-1",
         "ListAccessPoints",
         "Invalid token offset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(message_of(c.input, 5, c.region, c.operation), c.message);
    }
}

// The earlier token, the JSON array of region, operation, fingerprint and offset, is refused as
// any text that is not a token.
TEST(S3FilesPage, EarlierTokensAreInvalid) {
    for (const auto* text : {R"(["us-east-1","ListAccessPoints","{}",3])",
                             R"( [ "us-east-1" , "ListAccessPoints" , "{}" , 3 ] )"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(message_of({{"nextToken", models::base64::encode_url(text)}}, 5),
                  "Invalid token");
    }
}

}  // namespace
}  // namespace quoravin::services::s3files
