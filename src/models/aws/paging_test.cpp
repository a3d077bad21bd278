#include "models/aws/paging.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "models/base64.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::models::aws::paging {
namespace {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

const Refusals refusals{AwsError("Malformed", "not a token", 400),
                        AwsError("Foreign", "another query", 400), AwsError("PastEnd", "gone", 400),
                        AwsError("Size", "bad size", 400)};
const Refusal malformed{"Malformed", "not a token", 400};
const Refusal foreign{"Foreign", "another query", 400};

Scope scope_for(json parts) { return Scope{scope_of(parts)}; }

// Following tokens through a listing visits every item once, in order, whatever the page size;
// the last page issues none.
TEST(AwsPaging, TokensWalkTheWholeListing) {
    const auto scope = scope_for({"us-east-1", "ListThings", {{"Prefix", "a"}}});
    const Limits limits{3, 5};
    for (const std::int64_t size : {1, 2, 3, 5}) {
        SCOPED_TRACE(size);
        std::vector<int> items(11);
        for (int i = 0; i < 11; ++i) items[static_cast<std::size_t>(i)] = i;
        std::vector<int> seen;
        std::optional<std::string> token;
        do {
            const auto page = window(items.size(), size, token, scope, limits, refusals);
            for (const auto item : slice(items, page)) seen.push_back(item);
            token = page.next;
        } while (token);
        EXPECT_EQ(seen, items);
    }
    // Exactly at the end of a listing that lost items: an empty last page; past it: refused.
    const auto token = issue(scope, 4);
    const auto at_end = window(4, std::nullopt, token, scope, limits, refusals);
    EXPECT_EQ(at_end.offset, 4u);
    EXPECT_EQ(at_end.end(4), 4u);
    EXPECT_FALSE(at_end.next);
    EXPECT_EQ(refusal_of([&] { window(3, std::nullopt, token, scope, limits, refusals); }),
              (Refusal{"PastEnd", "gone", 400}));
    // A position other than an offset travels as it is.
    const json key = {{"after", "bucket-7"}, {"time", -5}};
    EXPECT_EQ(read(issue(scope, key), scope, refusals), key);
}

TEST(AwsPaging, RefusesForeignTamperedAndOldTokens) {
    const auto scope = scope_for({"us-east-1", "ListThings", {{"Prefix", "a"}}});
    const auto good = issue(scope, 2);
    auto fields = json::parse(models::base64::decode_url(good).value());
    auto moved = fields;
    moved["at"] = 3;
    auto extra = fields;
    extra["more"] = true;
    const auto keyed = Scope{scope.text, "secret"};
    const struct {
        std::string what;
        std::string token;
        Scope scope;
        Refusal expected;
    } cases[] = {
        {"another region", good, scope_for({"eu-west-1", "ListThings", {{"Prefix", "a"}}}),
         foreign},
        {"another operation", good, scope_for({"us-east-1", "ListOthers", {{"Prefix", "a"}}}),
         foreign},
        {"another filter", good, scope_for({"us-east-1", "ListThings", {{"Prefix", "b"}}}),
         foreign},
        {"offset edited", models::base64::encode_url(moved.dump()), scope, foreign},
        {"issued unkeyed, read keyed", good, keyed, foreign},
        {"issued keyed, read unkeyed", issue(keyed, 2), scope, foreign},
        {"unknown member", models::base64::encode_url(extra.dump()), scope, malformed},
        {"padded", models::base64::encode(models::base64::decode_url(good).value()) + "=", scope,
         malformed},
        {"not base64url", "a+b/", scope, malformed},
        {"not JSON", models::base64::encode_url("2:abc"), scope, malformed},
        {"too long", std::string(9000, 'A'), scope, malformed},
        // The formats the listings issued before this one.
        {"offset and digest", models::base64::encode_url("2:" + std::string(64, 'a')), scope,
         malformed},
        {"fingerprint and offset", models::base64::encode_url(R"(["abc",2])"), scope, malformed},
        {"offset object", models::base64::encode_url(R"({"offset":2,"scope":"abc"})"), scope,
         malformed},
        {"versioned object",
         models::base64::encode_url(R"({"Offset":2,"Scope":"abc","Version":1})"), scope, malformed},
        {"describe offset", models::base64::encode("offset:2"), scope, malformed},
        {"signed payload", models::base64::encode_url(R"({"scope":"abc"})") + ".c2ln", scope,
         malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_of([&] { read(c.token, c.scope, refusals); }), c.expected);
    }
    EXPECT_EQ(read(issue(keyed, 2), keyed, refusals), 2);
    // Where a service's earlier tokens were JSON bound to a scope, JSON that is not a token reads
    // as issued elsewhere; a text that is not JSON stays malformed.
    auto json_foreign = refusals;
    json_foreign.foreign_json = true;
    EXPECT_EQ(refusal_of([&] {
                  read(models::base64::encode_url(R"({"offset":2,"scope":"abc"})"), scope,
                       json_foreign);
              }),
              foreign);
    EXPECT_EQ(refusal_of([&] { read(models::base64::encode_url("2:abc"), scope, json_foreign); }),
              malformed);
    // A non-offset position where an offset is expected.
    EXPECT_EQ(refusal_of([&] { offset(issue(scope, "k"), scope, refusals); }), malformed);
    EXPECT_EQ(refusal_of([&] { offset(issue(scope, -1), scope, refusals); }), malformed);
}

TEST(AwsPaging, AKeyOfEscapedBytesReadsBack) {
    // 1,024 bytes that JSON writes as six-byte escapes: the longest position S3 issues.
    const json position = json::array({std::string(1024, '\x01')});
    const auto scope = scope_for(json::array({"keys", "bucket"}));
    const auto token = issue(scope, position);
    EXPECT_GT(token.size(), 8192u);
    EXPECT_EQ(read(token, scope, refusals), position);
}

TEST(AwsPaging, ExpiringTokens) {
    Scope scope{scope_of({"ListThings"}), {}, 1'000, 500};
    const auto token = issue(scope, 7);
    for (const std::int64_t now : {1'000, 1'500}) {
        scope.now_ms = now;
        EXPECT_EQ(read(token, scope, refusals), 7);
    }
    scope.now_ms = 1'501;
    EXPECT_EQ(refusal_of([&] { read(token, scope, refusals); }), foreign);
    // An expiring token is not read where tokens do not expire, nor the reverse.
    EXPECT_EQ(refusal_of([&] { read(token, Scope{scope.text}, refusals); }), foreign);
    EXPECT_EQ(refusal_of([&] { read(issue(Scope{scope.text}, 7), scope, refusals); }), foreign);
}

TEST(AwsPaging, PageSizeLimits) {
    const Refusal size{"Size", "bad size", 400};
    const struct {
        Limits limits;
        std::optional<std::int64_t> asked;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {{100, 1000}, std::nullopt, 100},
        {{100, 1000}, 1, 1},
        {{100, 1000}, 1000, 1000},
        {{100, 1000}, 1001, std::nullopt},
        {{100, 1000}, 0, std::nullopt},
        {{100, 1000}, -1, std::nullopt},
        {{100, 1000, 0}, 0, 0},
        {{50, 50}, std::numeric_limits<std::int64_t>::max(), std::nullopt},
        {{50, 50}, std::numeric_limits<std::int64_t>::min(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked.value_or(-42));
        if (c.size) {
            EXPECT_EQ(page_size(c.asked, c.limits, refusals), *c.size);
        } else {
            EXPECT_EQ(refusal_of([&] { page_size(c.asked, c.limits, refusals); }), size);
        }
    }
    // The size is judged before the token, which here is not one.
    EXPECT_EQ(refusal_of([&] { window(5, 0, std::string("x"), Scope{"s"}, Limits{}, refusals); }),
              size);
}

// A decimal token is the offset's text; reading one takes a "+" and refuses anything that is
// not the digits of an offset within the listing.
TEST(AwsPaging, DecimalTokens) {
    EXPECT_EQ(decimal_token(0), "0");
    EXPECT_EQ(decimal_token(1000), "1000");
    const struct {
        const char* token;
        std::optional<std::uint64_t> offset;  // of a listing of 7 items; none: refused
    } cases[] = {
        {"3", 3},
        {"+3", 3},
        {"007", 7},
        {"7", 7},
        {"8", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"abc", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        if (c.offset) {
            EXPECT_EQ(decimal_offset(c.token, 7, refusals.malformed), *c.offset);
        } else {
            EXPECT_EQ(refusal_of([&] { decimal_offset(c.token, 7, refusals.malformed); }),
                      malformed);
        }
    }
    EXPECT_EQ(decimal_offset(decimal_token(5), 5, refusals.malformed), 5U);
}

TEST(AwsPaging, ScopeOfIsCanonical) {
    EXPECT_EQ(scope_of(json::parse(R"(["r",{"b":1,"a":[2]}])")), R"(["r",{"a":[2],"b":1}])");
    EXPECT_EQ(without(json{{"NextToken", "t"}, {"MaxResults", 2}, {"Name", "n"}},
                      {"NextToken", "MaxResults"}),
              (json{{"Name", "n"}}));
    EXPECT_EQ(without(json::array({1}), {"NextToken"}), json::array({1}));
}

// A plain token is the decimal offset and reads back as it; any other text names none.
TEST(AwsPaging, PlainTokensAreDecimalOffsets) {
    for (const std::uint64_t offset :
         {std::uint64_t{0}, std::uint64_t{2}, std::numeric_limits<std::uint64_t>::max()}) {
        EXPECT_EQ(decimal_offset(decimal_token(offset)), offset);
    }
    EXPECT_EQ(decimal_token(2), "2");
    EXPECT_EQ(decimal_offset("+7"), 7u);
    for (const char* token : {"", "-1", "+", "x", "1.0", " 1", "18446744073709551616"}) {
        EXPECT_EQ(decimal_offset(token), std::nullopt) << token;
    }
}

}  // namespace
}  // namespace quoravin::models::aws::paging
