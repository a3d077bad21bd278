/*
 * Checks the tag rules mostly through tables of named cases, each compared in a loop that prints
 * the case's name or text on failure. Three shared Limits constants drive the length, prefix and
 * count tests, while the tests of set changes compare whole lists, so order and duplicates count
 * as much as content. The vector and JSON forms are tested apart because a replaced key keeps its
 * place in merged but moves to the end in merged_list.
 */
#include "models/aws/tags.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::models::aws::tags {
namespace {

using nlohmann::json;

// Builds texts of an exact length. The count is of pieces, not bytes: a two-byte piece taken 128
// times gives 256 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The default limits: keys of 1 to 128 bytes, values up to 256 bytes, 50 tags, and only the
// lower-case prefix reserved.
constexpr Limits bytes{};
// Keeps the default numbers but counts characters and reserves the prefix in any letter case, so a
// row that differs between this and bytes shows the effect of those two settings.
constexpr Limits characters{.measure = Measure::characters, .prefix = PrefixCase::any};
// Numbers far from the defaults, so the rows using them pass only if the caller's own limits are
// applied. A shortest_key of 0 lets the empty key through.
constexpr Limits empty_keys{.shortest_key = 0, .longest_key = 3, .longest_value = 2};

TEST(AwsTags, AllowsLettersDigitsSpacesAndTheSevenMarks) {
    // The whole text has to match, so one foreign character is enough to refuse it; each refused
    // row holds just one.
    const struct {
        const char* text;
        bool allowed;
    } cases[] = {
        {"", true},
        {"Abc 019 _.:/=+-@", true},
        {"\xc3\x85\xe4\xb8\xad\xd9\xa3", true},  // a Latin and a Han letter, an Arabic digit
        {"\xe3\x80\x80", true},                  // the ideographic space
        {"\xc2\xa0", true},                      // the no-break space
        {"a*b", false},
        {"a#b", false},
        {"a,b", false},
        {"tab\tkey", false},      // white space, but a control character
        {"\xe2\x80\x8b", false},  // a zero-width space is no space separator
        {"\xff", false},          // ill-formed UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(allowed_characters(c.text), c.allowed) << c.text;
}

TEST(AwsTags, AcceptsOnlyKeysAndValuesWithinTheLimits) {
    // Separates the two measures: 128 of these are 256 bytes, too long a key when counted in bytes
    // but exactly at the limit when counted in characters.
    const std::string e = "\xc3\xa9";  // two bytes, one character
    struct Case {
        const char* name;
        std::string key;
        std::string value;
        // Refers to one of the constants above, which outlive the table.
        const Limits& limits;
        bool accepted;
    };
    // Length rows come in pairs around a limit, such as 128 and 129 or 256 and 257, so an
    // off-by-one in either comparison fails a row.
    const Case cases[] = {
        {"plain", "k", "v", bytes, true},
        {"empty key", "", "v", bytes, false},
        {"empty key where allowed", "", "", empty_keys, true},
        {"128-byte key", repeat("k", 128), "", bytes, true},
        {"129-byte key", repeat("k", 129), "", bytes, false},
        {"256-byte value", "k", repeat("v", 256), bytes, true},
        {"257-byte value", "k", repeat("v", 257), bytes, false},
        {"128 two-byte characters counted as bytes", repeat(e, 128), "", bytes, false},
        {"128 two-byte characters", repeat(e, 128), "", characters, true},
        {"129 two-byte characters", repeat(e, 129), "", characters, false},
        {"256 two-byte characters of value", "k", repeat(e, 256), characters, true},
        {"257 two-byte characters of value", "k", repeat(e, 257), characters, false},
        {"own key limit", "abcd", "", empty_keys, false},
        {"own value limit", "abc", "xyz", empty_keys, false},
        {"reserved prefix", "aws:name", "v", bytes, false},
        {"the prefix alone", "aws:", "v", bytes, false},
        {"upper-case prefix, exact case", "AWS:name", "v", bytes, true},
        {"upper-case prefix, any case", "AWS:name", "v", characters, false},
        {"mixed-case prefix, any case", "aWs:name", "v", characters, false},
        {"prefix without colon", "awsname", "v", characters, true},
        {"prefix not at the start", "x-aws:name", "v", characters, true},
        {"shorter than the prefix", "aws", "v", characters, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(acceptable(c.key, c.value, c.limits), c.accepted) << c.name;
        // Runs the same row through check, which must stay silent for an accepted pair and
        // otherwise throw the error it was handed, with its code and message intact.
        EXPECT_EQ(test_support::outcome_line([&] {
                      check(c.key, c.value, c.limits, AwsError("OwnCode", "own message", 409));
                  }),
                  c.accepted ? "" : "OwnCode: own message")
            << c.name;
    }
}

TEST(AwsTags, CountsAgainstTheServicesLimit) {
    const AwsError too_many("TooMany", "At most", 400);
    // The limit itself is still allowed: 50 passes and 51 throws.
    EXPECT_NO_THROW(check_count(50, bytes, too_many));
    EXPECT_THROW(check_count(51, bytes, too_many), AwsError);
    // A limit of zero forbids every tag but still accepts an empty set.
    EXPECT_NO_THROW(check_count(0, Limits{.most_tags = 0}, too_many));
    EXPECT_THROW(check_count(1, Limits{.most_tags = 0}, too_many), AwsError);
}

TEST(AwsTags, MergesAndRemovesTagVectorsKeepingOrder) {
    const std::vector<Tag> current{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    // b is overwritten in place, d=4 is appended, and d=5 then finds that new d and overwrites it,
    // so d appears once.
    EXPECT_EQ(merged(current, {{"b", "x"}, {"d", "4"}, {"d", "5"}}),
              (std::vector<Tag>{{"a", "1"}, {"b", "x"}, {"c", "3"}, {"d", "5"}}));
    EXPECT_EQ(merged({}, {}), std::vector<Tag>{});
    // A replaced key moves to the end; a key repeated in the request stays repeated.
    EXPECT_EQ(replaced(current, {{"a", "x"}, {"d", "4"}, {"d", "5"}}),
              (std::vector<Tag>{{"b", "2"}, {"c", "3"}, {"a", "x"}, {"d", "4"}, {"d", "5"}}));
    EXPECT_EQ(replaced(current, {}), current);
    // A key that no tag has is ignored, not refused.
    EXPECT_EQ(without(current, {"a", "c", "missing"}), (std::vector<Tag>{{"b", "2"}}));
    EXPECT_EQ(without(current, {}), current);
}

TEST(AwsTags, RemovesByKeyAndByKeyAndValue) {
    // d holds an empty value, which lets the cases tell a removal with an empty value from one
    // with no value.
    const std::vector<Tag> current{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", ""}};
    struct Case {
        const char* name;
        std::vector<Removal> removals;
        std::vector<Tag> kept;
    };
    // In the row with two removals for d and b, d goes because its value is empty too, while b
    // stays because it holds 2.
    const Case cases[] = {
        {"a key alone removes any value",
         {{"b", std::nullopt}},
         {{"a", "1"}, {"c", "3"}, {"d", ""}}},
        {"a key with its value removes", {{"a", "1"}}, {{"b", "2"}, {"c", "3"}, {"d", ""}}},
        {"a key with another value stays",
         {{"a", "9"}, {"c", std::nullopt}},
         {{"a", "1"}, {"b", "2"}, {"d", ""}}},
        {"an empty value matches only an empty value",
         {{"d", ""}, {"b", ""}},
         {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"an unknown key changes nothing", {{"missing", std::nullopt}}, current},
    };
    for (const auto& c : cases) EXPECT_EQ(removed(current, c.removals), c.kept) << c.name;
}

TEST(AwsTags, MergesAndRemovesStoredJsonLists) {
    // Beside two tags the list holds a string and an object without "Key". Both get a null key, so
    // they must survive every change that names other keys.
    const auto current = json::parse(
        R"([{"Key":"a","Value":"1"},{"Key":"b","Value":"2"},"odd",{"Value":"keyless"}])");
    struct Case {
        const char* name;
        json result;
        json expected;
    };
    // The calls run while the table is built, and the loop below only compares. Two rows differ on
    // a current that is no array: merged_list with nothing added returns the null it was given,
    // while list_without answers an empty array.
    const Case cases[] = {
        {"a replaced key moves to the end",
         merged_list(current, json::parse(R"([{"Key":"a","Value":"9"}])"), "Key"),
         json::parse(R"([{"Key":"b","Value":"2"},"odd",{"Value":"keyless"},{"Key":"a","Value":"9"}])")},
        {"a repeated added key is kept once, the last",
         merged_list(json::array(), json::parse(R"([{"Key":"n","Value":"1"},{"Key":"n","Value":"2"}])"),
                     "Key"),
         json::parse(R"([{"Key":"n","Value":"2"}])")},
        {"nothing added leaves the list as it is", merged_list(json(), json::array(), "Key"), json()},
        {"the key member is the caller's",
         merged_list(json::parse(R"([{"key":"a","value":"1"}])"),
                     json::parse(R"([{"key":"a","value":"2"}])"), "key"),
         json::parse(R"([{"key":"a","value":"2"}])")},
        {"removal by key", list_without(current, json::parse(R"(["b","missing"])"), "Key"),
         json::parse(R"([{"Key":"a","Value":"1"},"odd",{"Value":"keyless"}])")},
        {"a null key removes the keyless elements", list_without(current, json::array({nullptr}), "Key"),
         json::parse(R"([{"Key":"a","Value":"1"},{"Key":"b","Value":"2"}])")},
        {"no list holds no tags", list_without(json::object(), json::array({"a"}), "Key"),
         json::array()},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

}  // namespace
}  // namespace quoravin::models::aws::tags
