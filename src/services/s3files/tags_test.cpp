#include "services/s3files/tags.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/error_of.hpp"

namespace quoravin::services::s3files {
namespace {

using nlohmann::json;

json tag(std::string key, std::string value) { return {{"key", key}, {"value", value}}; }

json many(std::size_t count, std::string_view prefix = "k") {
    json out = json::array();
    for (std::size_t n = 0; n < count; ++n)
        out.push_back(tag(std::string(prefix) + std::to_string(n), "v"));
    return out;
}

TEST(S3FilesTags, AcceptedListsComeBackUnchanged) {
    const json cases[] = {
        json::array(),
        json::array({tag(std::string(128, 'k'), std::string(256, 'v'))}),
        json::array({tag("a", "")}),
        json::array({tag("aws", "1"), tag("AWS:x", "2")}),
        json::array({json{{"key", "a"}, {"value", "1"}, {"extra", 7}}}),
        many(50),
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(value.dump().substr(0, 80));
        EXPECT_EQ(tags(value), value);
    }
    EXPECT_EQ(tags(json()), json::array());
}

TEST(S3FilesTags, Refusals) {
    const std::pair<json, std::string> cases[] = {
        {json::object(), "Tags must be a list"},
        {"a=1", "Tags must be a list"},
        {json::array({tag("", "1")}), "Missing string parameter"},
        {json::array({json{{"value", "1"}}}), "Missing string parameter"},
        {json::array({"a"}), "Missing string parameter"},
        {json::array({json{{"key", "a"}, {"value", 1}}}), "Invalid tag value"},
        {json::array({json{{"key", "a"}}}), "Invalid tag value"},
        {json::array({tag(std::string(129, 'k'), "v")}), "Invalid or duplicate tag"},
        {json::array({tag("k", std::string(257, 'v'))}), "Invalid or duplicate tag"},
        {json::array({tag("aws:created", "v")}), "Invalid or duplicate tag"},
        {json::array({tag("a", "1"), tag("a", "2")}), "Invalid or duplicate tag"},
        {many(51), "Maximum 50 tags"},
    };
    for (const auto& [value, message] : cases) {
        SCOPED_TRACE(message);
        const auto error = test_support::error_of([&] { tags(value); });
        EXPECT_EQ(error.code, "ValidationException");
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, message);
    }
}

TEST(S3FilesTags, RetagMovesASetKeyToTheEnd) {
    const json current = json::array({tag("a", "0"), tag("c", "3")});
    const json added = json::array({tag("a", "1"), tag("b", "2")});
    EXPECT_EQ(retag(current, added, nullptr),
              json::array({tag("c", "3"), tag("a", "1"), tag("b", "2")}));
}

TEST(S3FilesTags, RetagRemovesNamedKeysAfterTheMerge) {
    const json current = json::array({tag("a", "0"), tag("c", "3")});
    const json removed = {"b", "c", "nothing"};
    EXPECT_EQ(retag(current, json::array({tag("b", "2")}), &removed), json::array({tag("a", "0")}));
    const json none = json::array();
    EXPECT_EQ(retag(current, json::array(), &none), current);
}

TEST(S3FilesTags, RetagRefusals) {
    const json keys = {"a", 1};
    auto error =
        test_support::error_of([&] { retag(json::array({tag("a", "0")}), json::array(), &keys); });
    EXPECT_EQ(error.message, "Invalid tag key");
    error =
        test_support::error_of([&] { retag(many(50), json::array({tag("new", "v")}), nullptr); });
    EXPECT_EQ(error.message, "Maximum 50 tags");
    // Setting one of the fifty again keeps the count.
    EXPECT_EQ(retag(many(50), json::array({tag("k0", "w")}), nullptr).size(), 50u);
}

}  // namespace
}  // namespace quoravin::services::s3files
