/*
 * Pins down the ordering, equality, JSON form, key extraction, nesting limit and byte size of
 * DynamoDB values against literal expected results. Small helpers build numbers and keys from
 * text. Both ordering tests list keys in ascending order and compare every pair of them with the
 * pair's positions. The two nesting tests share a builder that makes a value of a chosen depth.
 */
#include "models/dynamodb/value.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "models/dynamodb/size.hpp"

namespace quoravin::models::dynamodb::value {
namespace {

// Takes the Number straight out of the parse result: for text that gives something else, std::get
// throws and the running test fails.
Number num(std::string_view text) { return std::get<Number>(Number::parse(text)); }
KeyValue s_key(std::string text) { return KeyValue{S{std::move(text)}}; }
KeyValue n_key(std::string_view text) { return KeyValue{N{num(text)}}; }
KeyValue b_key(std::string bytes) { return KeyValue{B{std::move(bytes)}}; }

TEST(DynamoValue, KeyValuesOrderByTypeThenContent) {
    // Ascending: S by unsigned bytes (a prefix first), then N numerically, then B.
    const std::vector<KeyValue> ascending = {
        s_key(""), s_key("a"), s_key("ab"), s_key("b"), s_key("\x7f"), s_key("\xc3\xa9"),
        n_key("-10"), n_key("-2"), n_key("0"), n_key("0.5"), n_key("2"), n_key("10"),
        b_key(""), b_key(std::string("\x00", 1)), b_key("\x7f"), b_key("\x80"), b_key("\x80\x01"),
    };
    // Runs over all 17 × 17 pairs, so it checks both directions and each key against itself, not
    // just neighbours. A comparison of signed chars would fail here, as it puts "\x80" before
    // "\x7f".
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j) << i << " vs " << j;
        }
    }
    EXPECT_EQ(n_key("1"), n_key("1.00"));
}

TEST(DynamoValue, KeysWithoutRangeSortFirst) {
    // The hash key decides first: {b, no range} comes after {a, 3}. Only among equal hash keys
    // does the range key count, with an absent one lowest and S before N, so {a, "x"} precedes {a,
    // -1}.
    const std::vector<PrimaryKey> ascending = {
        {s_key("a"), std::nullopt}, {s_key("a"), s_key("x")},   {s_key("a"), n_key("-1")},
        {s_key("a"), n_key("3")},   {s_key("b"), std::nullopt}, {n_key("1"), s_key("a")},
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j) << i << " vs " << j;
        }
    }
}

TEST(DynamoValue, EqualityByTypeAndContent) {
    const AttributeValue one = N{num("1")};
    EXPECT_EQ(one, AttributeValue(N{num("1.0")}));
    EXPECT_NE(AttributeValue(S{"1"}), AttributeValue(B{"1"}));
    EXPECT_NE(one, AttributeValue(S{"1"}));
    EXPECT_EQ(AttributeValue(Null{}), AttributeValue(Null{}));
    EXPECT_NE(AttributeValue(Bool{true}), AttributeValue(Bool{false}));
    // Lists compare position by position and numbers by value: 10e-1 equals 1, while the same two
    // elements swapped make a different list.
    EXPECT_EQ(AttributeValue(L{{one, Null{}}}), AttributeValue(L{{N{num("10e-1")}, Null{}}}));
    EXPECT_NE(AttributeValue(L{{one, Null{}}}), AttributeValue(L{{Null{}, one}}));
    EXPECT_NE(AttributeValue(M{{{"a", one}}}), AttributeValue(M{{{"b", one}}}));
    EXPECT_EQ(AttributeValue(NS{{num("1"), num("2")}}), AttributeValue(NS{{num("2.0"), num("1")}}));
    // Compares the variants themselves, so the NS alternatives must match without help from
    // AttributeValue's own operator==. 1 and 1.0 are the same number and count as one member.
    EXPECT_EQ(AttributeValue(NS{{num("1"), num("1.0")}}).variant(),
              AttributeValue(NS{{num("1")}}).variant());
    EXPECT_EQ(AttributeValue(S{"x"}).key_value(), s_key("x"));
    // A list cannot be a key, which key_value reports as nullopt and not as an error.
    EXPECT_EQ(AttributeValue(L{}).key_value(), std::nullopt);
    EXPECT_EQ(n_key("7").attribute_value(), AttributeValue(N{num("7")}));
}

TEST(DynamoValue, RendersDynamoJson) {
    const AttributeValue value = M{{
        {"b", B{std::string("\x00\xff", 2)}},
        {"a", L{{Null{}, Bool{false}, N{num("0")}, S{""}, L{}, M{}}}},
        {"ns", NS{{num("100"), num("3"), num("20")}}},
        {"ss", SS{{"b", "a"}}},
        {"bs", BS{{"\x80", "\x01"}}},
        {"n", N{num("-1.50e3")}},
    }};
    // Sets come out sorted whatever order they were built in: numbers by value, so 3, 20, 100
    // where text order would give 100, 20, 3, and binary members by their raw bytes, so 0x01
    // (AQ==) before 0x80 (gA==). -1.50e3 is written out without its exponent as -1500.
    EXPECT_EQ(value.to_json().dump(),
              R"({"M":{"a":{"L":[{"NULL":true},{"BOOL":false},{"N":"0"},{"S":""},{"L":[]},{"M":{}}]},)"
              R"("b":{"B":"AP8="},"bs":{"BS":["AQ==","gA=="]},"n":{"N":"-1500"},)"
              R"("ns":{"NS":["3","20","100"]},"ss":{"SS":["a","b"]}}})");
    EXPECT_EQ(to_json(Item{{"z", S{"1"}}, {"a", B{""}}}).dump(), R"({"a":{"B":""},"z":{"S":"1"}})");
}

TEST(DynamoValue, KeysProjectionsAndKeyItems) {
    const key::KeySchema hash_and_range{{"pk", key::ScalarType::S}, key::KeyElement{"sk", key::ScalarType::N}};
    const key::KeySchema hash_only{{"pk", key::ScalarType::S}, std::nullopt};
    const Item item = {{"pk", S{"p"}}, {"sk", N{num("1")}}, {"x", Bool{true}}};
    EXPECT_EQ(key_attributes(item, hash_and_range), (Item{{"pk", S{"p"}}, {"sk", N{num("1")}}}));
    EXPECT_EQ(key_attributes(item, hash_only), (Item{{"pk", S{"p"}}}));
    // Key attributes the item lacks are left out without an error, so a caller that needs a
    // complete key must check for it separately.
    EXPECT_EQ(key_attributes(Item{{"x", Null{}}}, hash_and_range), Item{});
    // Unknown names are skipped and a repeated name yields its attribute once.
    EXPECT_EQ(project(item, {"x", "missing", "x"}), (Item{{"x", Bool{true}}}));
    EXPECT_EQ(project(item, {}), Item{});
    const PrimaryKey with_range{s_key("p"), n_key("1")};
    const PrimaryKey without_range{s_key("p"), std::nullopt};
    EXPECT_EQ(with_range.item(hash_and_range), (Item{{"pk", S{"p"}}, {"sk", N{num("1")}}}));
    // The item holds a range attribute only when both the key has a range value and the schema
    // names one; the next check covers the opposite mismatch.
    EXPECT_EQ(without_range.item(hash_and_range), (Item{{"pk", S{"p"}}}));
    EXPECT_EQ(with_range.item(hash_only), (Item{{"pk", S{"p"}}}));
}

// `levels` values, each an L (odd levels) or M (even) holding the next, the last holding `leaf`.
AttributeValue nested(std::size_t levels, AttributeValue leaf) {
    AttributeValue out = std::move(leaf);
    // Builds from the inside out, counting down so that level 1, the outermost, is an L. nested(2,
    // leaf) first wraps the leaf in a map under "k", then puts that map in a list. With 0 levels
    // the leaf comes back as it is.
    for (std::size_t level = levels; level > 0; --level) {
        // Moved in, never copied: a copy would walk the whole value so far.
        if (level % 2 == 1) {
            L list;
            list.value.push_back(std::move(out));
            out = std::move(list);
        } else {
            M map;
            map.value.emplace("k", std::move(out));
            out = std::move(map);
        }
    }
    return out;
}

TEST(DynamoValue, NestingCountsTheLevelsOfListsAndMaps) {
    struct Case {
        AttributeValue value;
        std::size_t levels;
        bool within;
    };
    // Only lists and maps add a level, and an empty one counts too: M{} needs 1, while strings and
    // sets need 0. The deepest branch decides, so a list holding a string and an empty list needs
    // 2. At the limit, a scalar leaf still fits but an empty map as the leaf is one level too
    // many.
    const std::vector<Case> cases = {
        {S{"x"}, 0, true},
        {SS{{"x"}}, 0, true},
        {M{}, 0, false},
        {M{}, 1, true},
        {L{{S{"x"}, L{}}}, 1, false},
        {L{{S{"x"}, L{}}}, 2, true},
        {M{{{"a", S{"x"}}, {"b", M{{{"c", L{}}}}}}}, 2, false},
        {nested(max_nesting, Null{}), max_nesting, true},
        {nested(max_nesting, M{}), max_nesting, false},
        {nested(max_nesting + 1, Null{}), max_nesting, false},
    };
    for (const auto& [value, levels, within] : cases) {
        EXPECT_EQ(nests_within(value, levels), within) << value.to_json().dump() << " " << levels;
    }
    EXPECT_EQ(max_nesting, 32u);
}

TEST(DynamoValue, NestingCheckStopsPastTheLimit) {
    // Far deeper than a recursive walk of the whole value could go on a thread's stack.
    AttributeValue deep = nested(200'000, S{"x"});
    // The check has to give up once the limit is passed; walking all 200,000 levels by recursion
    // could exhaust the stack.
    EXPECT_FALSE(nests_within(deep));
    EXPECT_FALSE(nests_within(deep, 1'000));
    // Taken apart level by level: destroying it whole would recurse as deep.
    while (true) {
        AttributeValue inner;
        if (auto* list = std::get_if<L>(&deep)) {
            // Moves the child into a separate variable before deep is overwritten, since the
            // assignment destroys the container that owned it. Each container then dies holding
            // just a moved-from shell, and the loop ends at the string leaf.
            inner = std::move(list->value.front());
        } else if (auto* map = std::get_if<M>(&deep)) {
            inner = std::move(map->value.begin()->second);
        } else {
            break;
        }
        deep = std::move(inner);
    }
}

TEST(DynamoSize, CountsAsDynamoDbCharges) {
    const AttributeValue bool_map = M{{{"a", Bool{true}}}};
    // In these rows a number costs 1 byte plus one per two significant digits, rounded up: 12345
    // takes 1 + 3 = 4 and 38 nines take 20, with sign, exponent and leading zeros free. A list or
    // map costs 3, plus 1 per entry, plus names and contents: bool_map is 3 + 1 + 1 + 1 = 6, and a
    // list around it 3 + 1 + 6 = 10. Sets add nothing to their members, and strings count UTF-8
    // bytes, not characters.
    const std::pair<AttributeValue, std::uint64_t> cases[] = {
        {N{num("0")}, 2}, {N{num("7")}, 2}, {N{num("12")}, 2}, {N{num("1.2E+100")}, 2},
        {N{num("123")}, 3}, {N{num("1234")}, 3}, {N{num("12345")}, 4}, {N{num("-0.00012345")}, 4},
        {N{num(std::string(38, '9'))}, 20},
        {bool_map, 6}, {L{{bool_map}}, 10}, {L{{Null{}, Null{}}}, 7}, {L{}, 3}, {M{}, 3},
        {SS{{"x", "yz"}}, 3}, {S{"\xc3\xa9\xc3\xa9\xe2\x82\xac"}, 7}, {B{"abc"}, 3},
        {BS{{"a", "bc"}}, 3}, {NS{{num("1"), num("123")}}, 5}, {Bool{false}, 1}, {Null{}, 1},
    };
    for (const auto& [value, bytes] : cases) {
        EXPECT_EQ(size::value_bytes(value), bytes) << value.to_json().dump();
    }
    // An item is charged for its names and values alone, without the 3 bytes of a map: "id" and
    // "abc" make 2 + 3.
    EXPECT_EQ(size::item_bytes(Item{{"id", S{"abc"}}}), 5u);
    EXPECT_EQ(size::item_bytes(Item{}), 0u);
}

}  // namespace
}  // namespace quoravin::models::dynamodb::value
