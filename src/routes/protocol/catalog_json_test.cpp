/*
 * Tests request admission, record decoding, page scopes and paging tokens. The paging tests go
 * through serve(), which admits a request, derives the scope from that same request and cuts a
 * page from a generated listing. A follow-up page is asked for by merging the returned token into
 * the first request with with_members, so only the named members differ. Items carry their own
 * index as Id, which makes the first Id of a page equal to its offset.
 */
#include "routes/protocol/catalog_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "models/base64.hpp"
#include "test_support/error_of.hpp"
#include "test_support/json_calls.hpp"

namespace quoravin::routes::protocol::catalog_json {
namespace {

using nlohmann::json;

using test_support::error_of;

AwsRequest listing_request(const std::string& region, std::string target, std::string body) {
    return test_support::target_call(std::move(target), std::move(body), region);
}

// The prefix must match in case and be followed at once by a dot and one operation:
// "AmazonSSMX.GetParameter" starts with the prefix but has "X" where the dot belongs, and
// "AmazonSSM." is 10 characters long where more than 10 are needed.
TEST(JsonRequest, AdmitsOnlyPostToRootWithTheServicePrefix) {
    const AwsRequest good =
        listing_request("us-east-1", "AmazonSSM.GetParameter", "{\"Name\":\"p\"}");
    EXPECT_EQ(json_request(good, "AmazonSSM").text("Name"), "p");

    const struct {
        const char* method;
        const char* path;
        std::optional<std::string> target;
    } refused[] = {
        {"GET", "/", "AmazonSSM.GetParameter"},
        {"POST", "/x", "AmazonSSM.GetParameter"},
        {"POST", "/", "AmazonSSM"},
        {"POST", "/", "AmazonSSM."},
        {"POST", "/", "AmazonSSM.Get.Parameter"},
        {"POST", "/", "secretsmanager.GetSecretValue"},
        {"POST", "/", "AmazonSSMX.GetParameter"},
        {"POST", "/", "amazonssm.GetParameter"},
        {"POST", "/", std::nullopt},
    };
    for (const auto& c : refused) {
        // Starts from the admitted request each time, so a row is refused for its method, path or
        // target and not for its body.
        AwsRequest request = good;
        request.method = c.method;
        request.path = c.path;
        if (c.target) {
            request.headers["x-amz-target"] = *c.target;
        } else {
            // A row without a target tests a missing header, not an empty one.
            request.headers.erase("x-amz-target");
        }
        const AwsError error = error_of([&] { json_request(request, "AmazonSSM"); });
        EXPECT_EQ(error.code, "UnknownOperationException") << c.target.value_or("(none)");
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, "Invalid JSON operation target or HTTP path");
    }

    // Passes admission and fails on its body: JsonInput accepts only an object. The decode
    // functions treat the same "[]" differently, as a ValidationException, because there it is
    // valid JSON of the wrong shape.
    AwsRequest not_object = good;
    not_object.body = std::string("[]");
    EXPECT_EQ(error_of([&] { json_request(not_object, "AmazonSSM"); }).code,
              "SerializationException");
}

// A sample record with one required member and two optional ones; the default of 3 lets a test see
// that an absent Count leaves the field alone.
struct Widget {
    std::string name;
    std::uint64_t count = 3;
    std::vector<std::string> labels;
};

// Found by nlohmann::json through argument-dependent lookup, so it must live in Widget's
// namespace. at() throws when Name is missing and get_to() when a type is wrong; decode turns both
// into the same ValidationException. Members it does not look up are ignored.
void from_json(const json& j, Widget& widget) {
    j.at("Name").get_to(widget.name);
    if (const auto it = j.find("Count"); it != j.end()) it->get_to(widget.count);
    if (const auto it = j.find("Labels"); it != j.end()) it->get_to(widget.labels);
}

TEST(Decode, ReadsRecordsAndHidesReaderDetails) {
    const Widget widget = decode<Widget>(R"({"Name":"w","Unknown":[1],"Labels":["a"]})");
    EXPECT_EQ(widget.name, "w");
    EXPECT_EQ(widget.count, 3u);
    EXPECT_EQ(widget.labels, std::vector<std::string>{"a"});
    EXPECT_EQ(decode_value<Widget>(json{{"Name", "v"}, {"Count", 9}}).count, 9u);

    // Bodies that are not exactly one JSON value. "{} {}" belongs here because a second value
    // follows a complete first one.
    for (const char* body : {"", "{", "nope", "{} {}"}) {
        const AwsError error = error_of([&] { decode<Widget>(body); });
        EXPECT_EQ(error.code, "SerializationException") << body;
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, "Invalid JSON body");
    }
    // All well-formed JSON, so reading succeeds and the record is what fails: no Name, a Name or
    // Labels of the wrong type, or an array where at("Name") cannot work.
    for (const char* body : {"{}", R"({"Name":1})", R"({"Name":"w","Labels":"a"})", "[]"}) {
        const AwsError error = error_of([&] { decode<Widget>(body); });
        EXPECT_EQ(error.code, "ValidationException") << body;
        EXPECT_EQ(error.message, "Missing or invalid request members");
    }
}

// Fixed digests pin the exact bytes that are hashed. Any change to that form changes each scope,
// and tokens that clients still hold would then be refused.
TEST(PageScope, IsSha256OfTheCanonicalQuery) {
    // The text hashed here is ["us-east-1","ListSecrets",{}]. The request's target and body are
    // left blank because page_scope takes only the region from it.
    EXPECT_EQ(page_scope(listing_request("us-east-1", "", ""), "ListSecrets", "{}"),
              "562b66443a1a9a38835fc288a8c38684b9ec6586dd6c0491dd750b3dc596400c");
    // Members sorted at every depth, non-ASCII kept as UTF-8, control characters escaped,
    // and only the top-level paging members dropped.
    EXPECT_EQ(
        page_scope(listing_request("eu-west-1", "", ""), "DescribeParameters",
                   "{\"Zeta\": {\"NextToken\": \"x\"}, \"MaxResults\": 5, \"NextToken\": "
                   "\"t\", \"Filters\": [{\"Values\": [\"a\\u00e9\\n\"], \"Key\": \"Name\"}]}"),
        "c2d25543412fe68d408388a5ad00e4082cfb821b010651b9dbe8e1d89c736840");
}

TEST(PageScope, DependsOnRegionOperationAndFiltersOnly) {
    const AwsRequest east = listing_request("us-east-1", "", "");
    const AwsRequest west = listing_request("us-west-2", "", "");
    const std::string base = page_scope(east, "ListSecrets", R"({"Filters":[1],"A":true})");
    EXPECT_EQ(base.size(), 64u);
    // Spacing and member order disappear because the body is parsed and written out again in name
    // order.
    EXPECT_EQ(page_scope(east, "ListSecrets", "{ \"A\" : true,\n\"Filters\":[ 1 ] }"), base);
    EXPECT_EQ(page_scope(east, "ListSecrets",
                         R"({"A":true,"MaxResults":3,"NextToken":"abc","Filters":[1]})"),
              base);
    // From here each line changes one ingredient of the scope: a filter value, the operation, then
    // the region.
    EXPECT_NE(page_scope(east, "ListSecrets", R"({"Filters":[2],"A":true})"), base);
    EXPECT_NE(page_scope(east, "ListSecretVersionIds", R"({"Filters":[1],"A":true})"), base);
    EXPECT_NE(page_scope(west, "ListSecrets", R"({"Filters":[1],"A":true})"), base);
    // A body that is not JSON is scoped as the empty object.
    EXPECT_EQ(page_scope(east, "ListSecrets", "not json"), page_scope(east, "ListSecrets", "{}"));
    // An empty body reaches the empty object by skipping the parse, whereas "not json" gets there
    // through the caught syntax error.
    EXPECT_EQ(page_scope(east, "ListSecrets", ""), page_scope(east, "ListSecrets", "{}"));
}

std::vector<json> widgets(int count) {
    std::vector<json> items;
    for (int i = 0; i < count; ++i) items.push_back(json{{"Id", i}});
    return items;
}

// Serves one page the way a request layer does: scope and members from the same request.
json serve(const AwsRequest& request, int count, std::uint64_t maximum = 50) {
    const JsonInput input = json_request(request, "secretsmanager");
    // The target without its service prefix, here "ListSecrets", is what the tests pass to
    // page_scope when they work out an expected token.
    const std::string scope =
        page_scope(request, request.target_action().value_or(""), request.body.view());
    // The listing is made anew for each call, so only the token links one page to the next.
    return page(widgets(count), input, "SecretList", maximum, scope);
}

// Returns a changed copy. update() overwrites members that exist already and keeps the others, so
// a MaxResults in extra replaces the first request's.
AwsRequest with_members(const AwsRequest& request, const json& extra) {
    json body = json::parse(request.body.str());
    body.update(extra);
    AwsRequest next = request;
    next.body = body.dump();
    return next;
}

// 120 items at 50 a page give 50, 50 and 20; the tokens name offsets 50 and 100.
TEST(Page, WalksA120ItemListingIn50s) {
    const AwsRequest first = listing_request("us-east-1", "secretsmanager.ListSecrets",
                                             R"({"MaxResults":50,"Filters":[]})");
    const json page1 = serve(first, 120);
    ASSERT_EQ(page1["SecretList"].size(), 50u);
    EXPECT_EQ(page1["SecretList"][0]["Id"], 0);
    EXPECT_EQ(page1["SecretList"][49]["Id"], 49);
    const auto scope = page_scope(first, "ListSecrets", first.body.view());
    // Tokens can be compared directly because the same offset and scope yield the same text.
    EXPECT_EQ(page1["NextToken"], next_token(50, scope));

    const json page2 = serve(with_members(first, {{"NextToken", page1["NextToken"]}}), 120);
    ASSERT_EQ(page2["SecretList"].size(), 50u);
    EXPECT_EQ(page2["SecretList"][0]["Id"], 50);
    EXPECT_EQ(page2["NextToken"], next_token(100, scope));

    const json page3 = serve(with_members(first, {{"NextToken", page2["NextToken"]}}), 120);
    ASSERT_EQ(page3["SecretList"].size(), 20u);
    EXPECT_EQ(page3["SecretList"][0]["Id"], 100);
    EXPECT_EQ(page3["SecretList"][19]["Id"], 119);
    // The third page ends at 100 + 20 = 120, the end of the listing, so no token follows.
    EXPECT_FALSE(page3.contains("NextToken"));

    // A different page size is still the same query.
    const json resized =
        serve(with_members(first, {{"NextToken", page1["NextToken"]}, {"MaxResults", 10}}), 120);
    EXPECT_EQ(resized["SecretList"][0]["Id"], 50);
    EXPECT_EQ(resized["SecretList"].size(), 10u);
    // MaxResults is left out of the scope, so the token for offset 50 still holds and the next
    // page starts at 50 + 10 = 60.
    EXPECT_EQ(resized["NextToken"], next_token(60, scope));
}

TEST(Page, TokenIsBoundToItsQuery) {
    const AwsRequest first = listing_request("us-east-1", "secretsmanager.ListSecrets",
                                             R"({"MaxResults":5,"Filters":[{"Key":"name"}]})");
    // Names offset 5 of 20 items, well within range, so the refusals below can only come from the
    // scope.
    const json token = serve(first, 20)["NextToken"];
    AwsRequest other_operation = with_members(first, {{"NextToken", token}});
    // Set after the token is merged in; serve() reads the operation from this header, so the body
    // stays the same and only the operation differs.
    other_operation.headers["x-amz-target"] = "secretsmanager.ListSecretVersionIds";
    AwsRequest other_region = with_members(first, {{"NextToken", token}});
    other_region.region = Region("eu-west-1");
    const AwsRequest changed_filter =
        with_members(first, {{"NextToken", token}, {"Filters", json::array()}});
    // Even a member the listing never reads changes the scope, since page_scope hashes whatever
    // the body holds apart from the paging members.
    const AwsRequest added_member =
        with_members(first, {{"NextToken", token}, {"SortOrder", "asc"}});
    // Points at the local requests above, which outlive the loop.
    const std::vector<const AwsRequest*> replays = {&other_operation, &other_region,
                                                    &changed_filter, &added_member};
    for (const AwsRequest* request : replays) {
        const AwsError error = error_of([&] { serve(*request, 20); });
        EXPECT_EQ(error.code, "InvalidNextToken");
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, "Invalid pagination token for this query");
    }
}

// Two layers refuse. 0 and 51 are valid integers that window() finds outside 1..50, while -1 and
// 2.5 are turned away earlier, by the integer accessor with its own message. A null counts as
// absent and gives the maximum.
TEST(Page, MaxResultsBounds) {
    const struct {
        const char* max_results;
        std::optional<std::size_t> items;  // page length, or nothing for an error
        const char* message;
    } cases[] = {
        {"null", 50, nullptr},
        {"1", 1, nullptr},
        {"50", 50, nullptr},
        {"0", std::nullopt, "MaxResults is out of range"},
        {"51", std::nullopt, "MaxResults is out of range"},
        {"-1", std::nullopt,
         "1 validation error detected: Value at 'MaxResults' failed to satisfy constraint: "
         "Member must be a non-negative integer"},
        {"2.5", std::nullopt,
         "1 validation error detected: Value at 'MaxResults' failed to satisfy constraint: "
         "Member must be a non-negative integer"},
    };
    for (const auto& c : cases) {
        // The value is spliced in as raw JSON text, so null and 2.5 arrive unquoted.
        const AwsRequest request =
            listing_request("us-east-1", "secretsmanager.ListSecrets",
                            std::string("{\"MaxResults\":") + c.max_results + "}");
        if (c.items) {
            // The listing has 120 items, more than the largest page, so the length shows the
            // chosen size and not the end of the listing.
            EXPECT_EQ(serve(request, 120)["SecretList"].size(), *c.items) << c.max_results;
        } else {
            const AwsError error = error_of([&] { serve(request, 120); });
            EXPECT_EQ(error.code, "ValidationException") << c.max_results;
            EXPECT_EQ(error.message, c.message) << c.max_results;
        }
    }
}

// The listing has 5 items throughout, which makes 5 the last offset accepted and 6 the first one
// beyond the end.
TEST(Page, RefusesForgedAndMalformedTokens) {
    const AwsRequest request =
        listing_request("us-east-1", "secretsmanager.ListSecrets", R"({"MaxResults":2})");
    const std::string scope = page_scope(request, "ListSecrets", request.body.view());
    const auto token_of = [](const std::string& text) { return models::base64::encode_url(text); };
    // Builds a token of readable JSON fields. Both arguments are raw JSON text, so a caller can
    // pass a quoted number, a fraction or a negative one.
    const auto fields = [&](const std::string& offset, const std::string& version) {
        return token_of(R"({"Offset":)" + offset + R"(,"Scope":")" + scope + R"(","Version":)" +
                        version + "}");
    };
    const std::string valid = next_token(3, scope);
    // A control: this token works with the same request and listing, so those refused below fail
    // because of the token itself.
    ASSERT_EQ(serve(with_members(request, {{"NextToken", valid}}), 5)["SecretList"][0]["Id"], 3);
    // An offset equal to the count is an empty page.
    const json at_end = serve(with_members(request, {{"NextToken", next_token(5, scope)}}), 5);
    // The list member is present even on an empty page, so a client can read it without a check.
    EXPECT_TRUE(at_end["SecretList"].empty());
    EXPECT_FALSE(at_end.contains("NextToken"));
    // The standard alphabet's spelling of the valid token, where it differs.
    std::string standard = models::base64::encode(*models::base64::decode_url(valid));
    while (standard.ends_with("=")) standard.pop_back();
    // If the token has no character on which the two alphabets differ, both spellings are equal
    // and would be accepted. The "+", which the URL alphabet lacks, then makes an invalid one.
    if (standard == valid) standard = "+" + valid;

    // Well-formed tokens are refused as well: offset 0 because a token never names the first page,
    // 6 because it lies past the 5 items, and 3 when issued for another operation. Padding is
    // refused too, so the valid token has just one accepted spelling here.
    const json refused[] = {
        json(""),
        json(valid + "="),
        json(valid + "=="),
        json(standard),
        json(next_token(0, scope)),
        json(next_token(6, scope)),
        json(next_token(3, page_scope(request, "ListSecretVersionIds", request.body.view()))),
        // Tokens of the earlier {"Offset", "Scope", "Version"} format, the first once valid.
        json(fields("3", "1")),
        json(token_of(R"({"Extra":0,"Offset":1,"Scope":")" + scope + R"(","Version":1})")),
        json(fields("0", "1")),
        json(fields("6", "1")),
        json(fields("-1", "1")),
        json(fields("1.5", "1")),
        json(fields("\"2\"", "1")),
        json(fields("2", "1.0")),
        json(fields("2", "2")),
        json(token_of(R"({"Offset":2,"Version":1})")),
        json(token_of(R"({"Offset":2,"Scope":")" + std::string(64, '0') + R"(","Version":1})")),
        json(token_of("[2]")),
        json(token_of("not json")),
        json("QQ"),  // "A" followed by unused bits that are not zero
        json("***"),
    };
    for (const json& token : refused) {
        const AwsError error = error_of([&] {
            serve(with_members(request, {{"NextToken", token}}), 5);
        });
        // The same code and message for each row, so the reply does not reveal which check a token
        // failed.
        EXPECT_EQ(error.code, "InvalidNextToken") << token;
        EXPECT_EQ(error.message, "Invalid pagination token for this query") << token;
    }
    // Paging members of the wrong type answer the accessors' validation errors; null is absent.
    EXPECT_EQ(error_of([&] {
                  // The text accessor throws before any token is decoded, hence a message about
                  // the member's type instead of InvalidNextToken.
                  serve(with_members(request, {{"NextToken", 5}}), 5);
              }).message,
              "1 validation error detected: Value at 'NextToken' failed to satisfy constraint: "
              "Member must be a string");
    // With null read as no token, the listing starts again at item 0.
    EXPECT_EQ(serve(with_members(request, {{"NextToken", nullptr}}), 5)["SecretList"][0]["Id"], 0);
}

}  // namespace
}  // namespace quoravin::routes::protocol::catalog_json
