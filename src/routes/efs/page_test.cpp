#include "routes/efs/page.hpp"

#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "test_support/refusal.hpp"
#include "test_support/rest_calls.hpp"

namespace quoravin::routes::efs {
namespace {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

std::vector<json> numbers(int count) {
    std::vector<json> items;
    for (int i = 0; i < count; ++i) items.emplace_back(i);
    return items;
}

AwsRequest listing(models::request::Pairs query) {
    auto request = test_support::rest_call("GET", "/2015-02-01/file-systems");
    request.query = std::move(query);
    return request;
}

// The marker of the second page of `request`'s three items.
std::string second_page(AwsRequest request, const Paging& paging = markers) {
    request.query.emplace_back(paging.size, "2");
    return page(numbers(3), request, "X", paging)[std::string(paging.next)].get<std::string>();
}

TEST(EfsPage, PageSizes) {
    const Refusal invalid{"BadRequest", "Invalid MaxItems", 400};
    const Refusal range{"BadRequest", "MaxItems must be 1 to 100", 400};
    const struct {
        std::string max_items;
        std::optional<Refusal> refusal;
        std::size_t size;
    } cases[] = {
        {"0", range, 0},
        {"101", range, 0},
        {"18446744073709551615", range, 0},
        {"18446744073709551616", invalid, 0},
        {"-1", invalid, 0},
        {"", invalid, 0},
        {"+", invalid, 0},
        {"++5", invalid, 0},
        {"abc", invalid, 0},
        {"5 ", invalid, 0},
        {"+5", std::nullopt, 5},
        {"100", std::nullopt, 100},
        {"007", std::nullopt, 7},
    };
    const auto items = numbers(120);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_items);
        const auto request = listing({{"MaxItems", c.max_items}});
        if (c.refusal) {
            EXPECT_EQ(refusal_of([&] { page(items, request, "FileSystems"); }), *c.refusal);
        } else {
            EXPECT_EQ(page(items, request, "FileSystems")["FileSystems"].size(), c.size);
        }
    }
    EXPECT_EQ(page(items, listing({}), "FileSystems")["FileSystems"].size(), 100u);
}

// Following markers through a list, and the markers that a changed query or list refuses.
TEST(EfsPage, MarkersFollowTheirQueryAndList) {
    const auto first = page(numbers(3), listing({{"MaxItems", "2"}}), "FileSystems");
    EXPECT_EQ(first["FileSystems"], json::array({0, 1}));
    EXPECT_FALSE(first.contains("Marker"));
    const auto next = first["NextMarker"].get<std::string>();
    // The page size is no part of what the marker is bound to.
    EXPECT_EQ(page(numbers(3), listing({{"Marker", next}, {"MaxItems", "5"}}), "X")["X"],
              json::array({2}));

    const auto second =
        page(numbers(3), listing({{"Marker", next}, {"MaxItems", "2"}}), "FileSystems");
    EXPECT_EQ(second, (json{{"FileSystems", {2}}, {"Marker", next}}));
    // Exactly at the end of a list that lost one item: an empty last page.
    EXPECT_EQ(page(numbers(2), listing({{"Marker", next}}), "FileSystems"),
              (json{{"FileSystems", json::array()}, {"Marker", next}}));
    EXPECT_EQ(refusal_of([&] {
                  page(numbers(1), listing({{"Marker", next}}), "FileSystems");
              }),
              (Refusal{"BadRequest", "Expired Marker", 400}));
    EXPECT_EQ(
        refusal_of([&] {
            page(numbers(3), listing({{"Marker", next}, {"FileSystemId", "fs-2"}}), "FileSystems");
        }),
        (Refusal{"BadRequest", "Marker belongs to another query", 400}));
    auto other_region = listing({{"Marker", next}});
    other_region.region = models::region::Region("eu-west-1");
    EXPECT_EQ(refusal_of([&] { page(numbers(3), other_region, "FileSystems"); }).message,
              "Marker belongs to another query");
}

TEST(EfsPage, MalformedMarkers) {
    const auto good = second_page(listing({}));
    const auto digest = std::string(64, 'a');
    const Refusal invalid{"BadRequest", "Invalid Marker", 400};
    const struct {
        std::string marker;
        Refusal expected;
    } cases[] = {
        {good + "=", invalid},
        {good.substr(0, good.size() - 1) + "+", invalid},
        {"!!", invalid},
        {models::base64::encode_url("12"), invalid},
        {models::base64::encode_url("\xFF:" + digest), invalid},
        // Markers of the earlier "<offset>:<digest>" format.
        {models::base64::encode_url("1:" + digest), invalid},
        {models::base64::encode_url("99999999999999999999:" + digest), invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        EXPECT_EQ(refusal_of([&] {
                      page(numbers(3), listing({{"Marker", c.marker}}), "X");
                  }),
                  c.expected);
    }
    // The padded spelling of a marker that is otherwise right.
    const auto padded = models::base64::encode(models::base64::decode_url(good).value());
    if (padded.back() == '=') {
        EXPECT_EQ(refusal_of([&] {
                      page(numbers(3), listing({{"Marker", padded}}), "X");
                  }),
                  invalid);
    }
}

// A marker is bound to the query's other parameters as a sorted set of exact pairs.
TEST(EfsPage, MarkersBindTheSortedParameters) {
    const Refusal foreign{"BadRequest", "Marker belongs to another query", 400};
    const auto issued = second_page(listing({{"b", "2"}, {"a", "x\"y"}, {"a", "\\"}}));
    EXPECT_EQ(page(numbers(3),
                   listing({{"a", "\\"}, {"Marker", issued}, {"a", "x\"y"}, {"b", "2"}}), "X")["X"],
              json::array({2}));
    // Values that would read alike unescaped stay apart.
    const auto joined = second_page(listing({{"a", "1\", \"b"}}));
    EXPECT_EQ(refusal_of([&] {
                  page(numbers(3), listing({{"a", "1"}, {"b", ""}, {"Marker", joined}}), "X");
              }),
              foreign);
    // Under token paging, "Marker" and "MaxItems" are ordinary parameters of the query.
    const auto token = second_page(listing({{"Marker", "m"}}), tokens);
    EXPECT_EQ(refusal_of([&] {
                  page(numbers(3), listing({{"Marker", "n"}, {"NextToken", token}}), "X", tokens);
              }),
              (Refusal{"BadRequest", "NextToken belongs to another query", 400}));
}

TEST(EfsPage, TokenPagingNamesItsParameters) {
    const auto first = page(numbers(3), listing({{"MaxResults", "2"}}), "Tags", tokens);
    EXPECT_EQ(first["Tags"], json::array({0, 1}));
    const auto token = first["NextToken"].get<std::string>();
    EXPECT_EQ(page(numbers(3), listing({{"NextToken", token}}), "Tags", tokens),
              (json{{"Tags", {2}}}));
    EXPECT_EQ(refusal_of([&] {
                  page(numbers(1), listing({{"NextToken", token}}), "Tags", tokens);
              }),
              (Refusal{"BadRequest", "Expired NextToken", 400}));
    EXPECT_EQ(refusal_of([&] {
                  page(numbers(1), listing({{"NextToken", "="}}), "Tags", tokens);
              }),
              (Refusal{"BadRequest", "Invalid NextToken", 400}));
    EXPECT_EQ(refusal_of([&] {
                  page(numbers(1), listing({{"MaxResults", "x"}}), "Tags", tokens);
              }),
              (Refusal{"BadRequest", "Invalid MaxResults", 400}));
    EXPECT_EQ(&token_paging(listing({{"NextToken", token}})), &tokens);
    EXPECT_EQ(&token_paging(listing({{"MaxItems", "1"}})), &markers);
    EXPECT_EQ(&token_paging(listing({})), &tokens) << "a first page with no paging parameter";
}

TEST(EfsPage, Strings) {
    const json body = {{"ok", {"a", "b"}},
                       {"empty", json::array()},
                       {"null", nullptr},
                       {"text", "a"},
                       {"mixed", {"a", 1}}};
    EXPECT_EQ(strings(body, "ok"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(strings(body, "empty").empty());
    for (const char* member : {"absent", "null", "text", "mixed"}) {
        EXPECT_EQ(refusal_of([&] { strings(body, member); }),
                  (Refusal{"BadRequest", "Expected string array", 400}))
            << member;
    }
}

}  // namespace
}  // namespace quoravin::routes::efs
