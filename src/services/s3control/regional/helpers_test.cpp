/*
 * Checks the regional helpers by running each one on a table of inputs and comparing a single line
 * of text per case. Paging goes through regional_page(), paginate() and page_token(), while names,
 * policies and public access blocks go straight to their validators. outcome_line() turns both a
 * normal result and a refusal into text, so accepted and refused inputs share a table. Tokens are
 * bound to a scope text, so a case that passes a token on has to use the scope it was issued for.
 */
#include "services/s3control/regional/helpers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/base64.hpp"
#include "routes/s3control/requests.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3control::regional {
namespace {

using nlohmann::json;
using test_support::outcome_line;

// With three items the text order equals the number order. From eleven items on it does not, since
// "item-10" sorts before "item-2", so the tests with larger counts compare sizes and not names.
std::vector<json> numbered(int count) {
    std::vector<json> out;
    // Written out of order: the page follows the items' texts.
    for (int at = count - 1; at >= 0; --at) out.push_back({{"Name", "item-" + std::to_string(at)}});
    return out;
}

// `token` with its offset moved on by one, its check kept.
std::string altered(const std::string& token) {
    // The token has to be one that decodes, because the optional is dereferenced unchecked. For a
    // token of offset 1 the result says 2 but keeps the check made for 1, so it is well formed and
    // can be refused just for the mismatch.
    auto fields = json::parse(*models::base64::decode_url(token));
    fields["at"] = fields["at"].get<int>() + 1;
    return models::base64::encode_url(fields.dump());
}

// The names on the page and whether it has a token, or the refusal.
std::string page_line(const std::vector<json>& items, const json& input,
                      const std::string& scope = "regional:us-east-1:null") {
    // regional_page() is called inside the lambda so that a refusal it raises is caught like one
    // from paginate().
    return outcome_line(
        [&] {
            const auto reply =
                paginate(items, routes::s3control::regional_page(input), scope, "List");
            std::string out;
            // Each name is followed by a blank, then "+" if there is a token and "." if not. Two
            // of three items give "item-0 item-1 +", and an empty last page gives ".".
            for (const auto& item : reply["List"]) out += item["Name"].get<std::string>() + " ";
            return out + (reply.contains("NextToken") ? "+" : ".");
        },
        {.form = "{message}", .code = "InvalidRequest", .status = 400});
}

TEST(RegionalPaging, PagesByScopeAndOffset) {
    const auto items = numbered(3);
    const auto scope = std::string("regional:us-east-1:null");
    // MaxResults is refused as out of range for 0 and 1001, while -1, "5" and 1.5 count as not
    // given and yield the default page. Token refusals come in two kinds: "Invalid pagination
    // token" for a text that cannot be read or an offset past the end, and "does not match
    // request" for a readable one whose scope or check is wrong.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::object(), "item-0 item-1 item-2 ."},
        {{{"MaxResults", 2}}, "item-0 item-1 +"},
        {{{"MaxResults", 3}}, "item-0 item-1 item-2 ."},
        {{{"MaxResults", 2}, {"NextToken", page_token(2, scope)}}, "item-2 ."},
        // The offset may equal the number of items: an empty page; one more is refused.
        {{{"NextToken", page_token(3, scope)}}, "."},
        {{{"NextToken", page_token(4, scope)}}, "Invalid pagination token"},
        {{{"NextToken", page_token(1, "outposts:us-east-1")}},
         "Pagination token does not match request"},
        {{{"NextToken", page_token(1, "regional:us-east-1:\"op-1\"")}},
         "Pagination token does not match request"},
        {{{"NextToken", page_token(1, scope) + "="}}, "Invalid pagination token"},
        {{{"NextToken", models::base64::encode_url("not json")}}, "Invalid pagination token"},
        {{{"NextToken", models::base64::encode_url(R"({"offset":-1,"scope":")" + scope + "\"}")}},
         "Invalid pagination token"},
        {{{"NextToken", models::base64::encode_url(R"({"offset":1.5,"scope":")" + scope + "\"}")}},
         "Invalid pagination token"},
        // A token of the earlier format, the base64url of its offset and scope, is refused.
        {{{"NextToken", models::base64::encode_url(R"({"offset":1,"scope":")" + scope + "\"}")}},
         "Invalid pagination token"},
        {{{"NextToken", models::base64::encode_url(R"({"offset":1})")}},
         "Pagination token does not match request"},
        // A token whose offset or check was altered was issued for no request.
        {{{"NextToken", models::base64::encode_url(R"({"at":1,"check":")" + std::string(64, '0') +
                                                   "\"}")}},
         "Pagination token does not match request"},
        {{{"NextToken", altered(page_token(1, scope))}}, "Pagination token does not match request"},
        // A token that is not a text starts at the beginning.
        {{{"NextToken", 2}}, "item-0 item-1 item-2 ."},
        {{{"MaxResults", 0}}, "MaxResults must be 1..1000"},
        {{{"MaxResults", 1001}}, "MaxResults must be 1..1000"},
        {{{"MaxResults", 1000}}, "item-0 item-1 item-2 ."},
        {{{"MaxResults", -1}}, "item-0 item-1 item-2 ."},
        {{{"MaxResults", "5"}}, "item-0 item-1 item-2 ."},
        {{{"MaxResults", 1.5}}, "item-0 item-1 item-2 ."},
    };
    // The input is printed on failure because the expected text alone does not tell which row
    // failed.
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(page_line(items, input), expected) << input.dump();
    }
}

TEST(RegionalPaging, DefaultsToPagesOfAHundred) {
    const auto items = numbered(101);
    // -1 stands for no limit given, so 101 items split into a page of 100 with a token and a page
    // of 1 without.
    const auto first =
        paginate(items, routes::s3control::regional_page({{"MaxResults", -1}}), "s", "List");
    // ASSERT ends the test here, since the steps below build on a full first page.
    ASSERT_EQ(first["List"].size(), 100u);
    // The second request repeats the scope "s" and the same items; another scope would have the
    // token refused.
    const auto second = paginate(
        items, routes::s3control::regional_page({{"NextToken", first["NextToken"]}}), "s", "List");
    ASSERT_EQ(second["List"].size(), 1u);
    EXPECT_FALSE(second.contains("NextToken"));
    // Exactly a page: no token.
    EXPECT_FALSE(
        paginate(numbered(100), routes::s3control::regional_page(json::object()), "s", "List")
            .contains("NextToken"));
    // The token is the shared paging token of offset 100.
    const auto fields =
        json::parse(*models::base64::decode_url(first["NextToken"].get<std::string>()));
    // The offset is the index of the first item not yet shown: items 0 to 99 were on the page, so
    // the next starts at 100.
    EXPECT_EQ(fields["at"], 100);
    EXPECT_EQ(fields["check"].get<std::string>().size(), 64u);
}

TEST(RegionalNames, FollowTheNameRule) {
    // The cases fix the rule at its edges: 3 to 63 characters, a lowercase letter first, no hyphen
    // last, and lowercase letters, digits and hyphens between, where two hyphens in a row are
    // allowed.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"abc", true},   {"a--b", true},  {std::string(63, 'a'), true},
        {"a1-2", true},  {"ab", false},   {std::string(64, 'a'), false},
        {"-abc", false}, {"abc-", false}, {"1abc", false},
        {"aBc", false},  {"a_c", false},  {"a.c", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(outcome_line([&] { name(text); }, {.form = "{message}", .passed = "ok"}),
                  valid ? "ok" : "Invalid regional resource name")
            << text;
    }
}

TEST(RegionalPolicies, BelongToTheirResource) {
    const std::string arn = "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-1/bucket/b";
    // `resource` is pasted in as raw JSON, so callers bring their own quotes or brackets; this
    // lets one helper build both a single resource and a list.
    const auto statement = [&](const std::string& resource, bool principal = true) {
        return std::string(R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",)") +
               (principal ? R"("Principal":{"AWS":"*"},)" : "") +
               R"("Action":"s3-outposts:GetObject","Resource":)" + resource + "}]}";
    };
    // A resource must be the ARN itself or lie under it: the ARN with "x" appended is refused, so
    // sharing a prefix is not enough. The last row is one byte over 20 * 1024 = 20480 and is
    // blank, hence not JSON either; expecting the size message shows that the length is checked
    // before parsing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {statement("\"" + arn + "\""), "ok"},
        {statement("\"" + arn + "/object/*\""), "ok"},
        {statement("[\"" + arn + "\",\"" + arn + "/object/k\"]"), "ok"},
        {statement("\"*\""), "Policy resources must belong to the regional resource"},
        {statement("\"" + arn + "x\""), "Policy resources must belong to the regional resource"},
        {statement("\"" + arn + "\"", false), "Resource policy requires Principal"},
        {"{", "Malformed regional resource policy"},
        {std::string(20481, ' '), "Policy exceeds 20 KiB"},
    };
    // The printed text is cut to 200 characters so that the oversized policy does not flood the
    // output.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(outcome_line([&] { policy(text, arn); },
                               {.form = "{message}", .passed = "ok", .code = "InvalidRequest"}),
                  expected)
            << text.substr(0, 200);
    }
}

TEST(RegionalPublicAccessBlocks, HoldOnlyTheFourSwitches) {
    // Switches may be left out, but one that is present must have a known name and a real boolean:
    // the text "true" is refused.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::object(), "ok"},
        {{{"BlockPublicAcls", true}, {"RestrictPublicBuckets", false}}, "ok"},
        {json::array(), "PublicAccessBlock must be an object"},
        {"x", "PublicAccessBlock must be an object"},
        {{{"BlockPublicAcls", "true"}}, "Invalid public access block"},
        {{{"BlockAll", true}}, "Invalid public access block"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(
            outcome_line([&] { validate_block(value); }, {.form = "{message}", .passed = "ok"}),
            expected)
            << value.dump();
    }
}

}  // namespace
}  // namespace quoravin::services::s3control::regional
