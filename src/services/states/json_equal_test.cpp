/*
 * Checks JSON equality and path lookup against small documents. Equality is tried in both argument
 * orders from one table, and lookup is checked for the pointer it returns as well as for the value
 * behind it.
 */
#include "services/states/json_equal.hpp"

#include <gtest/gtest.h>

#include "models/json/reader.hpp"

namespace quoravin::services::states {
namespace {

using nlohmann::json;

TEST(StatesJsonEqual, ComparesNumberKinds) {
    // The parser stores 5 as unsigned while the int64 constructor stores it as signed; the
    // assertions make sure the case below really compares the two kinds.
    const json read_unsigned = models::json::parse("5");
    const json built_signed = json(std::int64_t{5});
    ASSERT_TRUE(read_unsigned.is_number_unsigned());
    ASSERT_FALSE(built_signed.is_number_unsigned());
    // An integer never equals a float, even 1 and 1.0, at any depth. -1 and UINT64_MAX share their
    // 64 bits, so they catch a comparison made by a plain cast.
    const struct {
        json a, b;
        bool equal;
    } cases[] = {
        {json(1), json(1.0), false},
        {read_unsigned, built_signed, true},
        {json(-1), json(UINT64_MAX), false},
        {json(INT64_MIN), json(INT64_MIN), true},
        {json(1.5), json(1.5), true},
        {json(0.1), json(0.2), false},
        {json("a"), json("a"), true},
        {json(nullptr), json(false), false},
        {json::array(), json::object(), false},
        {models::json::parse(R"({"a":[1,{"b":2.0}],"c":null})"),
         models::json::parse(R"({"c":null,"a":[1,{"b":2.0}]})"), true},
        {models::json::parse(R"({"a":[1,{"b":2}]})"), models::json::parse(R"({"a":[1,{"b":2.0}]})"),
         false},
        {models::json::parse("[1,2]"), models::json::parse("[2,1]"), false},
        {models::json::parse(R"({"a":1})"), models::json::parse(R"({"a":1,"b":1})"), false},
        {models::json::parse(R"({"a":1})"), models::json::parse(R"({"b":1})"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_equal(c.a, c.b), c.equal) << c.a.dump() << " " << c.b.dump();
        EXPECT_EQ(json_equal(c.b, c.a), c.equal) << c.b.dump() << " " << c.a.dump();
    }
}

TEST(StatesJsonEqual, FindsValuesByPath) {
    const json doc = models::json::parse(R"({"a": [{"b": 1}], "s": "text"})");
    const auto find = [&](std::string_view path) {
        // The parsed path dies on return, but the result points into doc and stays valid.
        return find_at(doc, json_path::JsonPath::parse(path).steps);
    };
    EXPECT_EQ(find("$"), &doc);
    ASSERT_NE(find("$.a[0].b"), nullptr);
    EXPECT_EQ(*find("$.a[0].b"), json(1));
    EXPECT_EQ(find("$.a[1]"), nullptr);
    // A member step on an array finds nothing, as does an index step on a string below.
    EXPECT_EQ(find("$.a.b"), nullptr);
    EXPECT_EQ(find("$.s[0]"), nullptr);
    EXPECT_EQ(find("$.missing"), nullptr);
}

}  // namespace
}  // namespace quoravin::services::states
