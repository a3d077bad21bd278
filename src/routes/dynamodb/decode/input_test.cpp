#include "routes/dynamodb/decode/input.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::routes::dynamodb::decode::input {
namespace {

// The SerializationException message a call raises, "" when it raises none.
std::string refusal(const std::function<void()>& call) {
    return test_support::outcome_line(
        call, {.form = "{message}", .code = "SerializationException", .status = 400});
    return "";
}

// An input whose member "m" holds the JSON text.
DynamoInput with_member(std::string_view value) {
    return DynamoInput::parse(std::string(R"({"m":)") + std::string(value) + "}");
}

TEST(DynamoInput, ParsesOnlyObjects) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"{}", ""}, {" {} ", ""}, {" ", "Malformed JSON request body"},
        {"{", "Malformed JSON request body"}, {"{} x", "Malformed JSON request body"},
        {"[]", "Start of list found where not expected"},
        {"null", "Start of list found where not expected"},
        {"\"a\"", "Start of list found where not expected"},
        {"5", "Start of list found where not expected"},
        {"true", "Start of list found where not expected"},
    };
    for (const auto& [body, message] : cases) {
        EXPECT_EQ(refusal([&] { DynamoInput::parse(body); }), message) << body;
    }
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_EQ(refusal([&] { DynamoInput::parse(R"({"a":)" + deep + "}"); }),
              "Malformed JSON request body");
    const auto input = DynamoInput::parse(R"({"b":1,"a":2,"b":3})");
    EXPECT_EQ(input.members().dump(), R"({"a":2,"b":3})");
}

// Every scalar reader against every JSON kind: the value read, or the refusal.
TEST(DynamoInput, ScalarReadersRefuseOtherKinds) {
    struct Row {
        std::string_view json;
        std::string_view text, long_integer, boolean, timestamp;
    };
    const Row rows[] = {
        {R"("a")", "a", "STRING_VALUE cannot be converted to Long",
         "Unexpected token received from parser", "STRING_VALUE cannot be converted to Date"},
        {"5", "NUMBER_VALUE cannot be converted to String", "5",
         "NUMBER_VALUE cannot be converted to Boolean", "5000"},
        {"-5", "NUMBER_VALUE cannot be converted to String", "-5",
         "NUMBER_VALUE cannot be converted to Boolean", "-5000"},
        {"5.0", "DECIMAL_VALUE cannot be converted to String", "5",
         "DECIMAL_VALUE cannot be converted to Boolean", "5000"},
        {"1e2", "DECIMAL_VALUE cannot be converted to String", "100",
         "DECIMAL_VALUE cannot be converted to Boolean", "100000"},
        {"-0", "DECIMAL_VALUE cannot be converted to String", "0",
         "DECIMAL_VALUE cannot be converted to Boolean", "0"},
        {"true", "TRUE_VALUE cannot be converted to String", "TRUE_VALUE cannot be converted to Long",
         "true", "TRUE_VALUE cannot be converted to Date"},
        {"false", "FALSE_VALUE cannot be converted to String",
         "FALSE_VALUE cannot be converted to Long", "false", "FALSE_VALUE cannot be converted to Date"},
        {"[]", "Unrecognized collection type class java.lang.String",
         "Unrecognized collection type class java.lang.Long",
         "Unrecognized collection type class java.lang.Boolean",
         "Unrecognized collection type class java.lang.Date"},
        {"{}", "Start of structure or map found where not expected",
         "Start of structure or map found where not expected",
         "Start of structure or map found where not expected",
         "Start of structure or map found where not expected"},
        {"null", "absent", "absent", "absent", "absent"},
    };
    for (const auto& row : rows) {
        const auto input = with_member(row.json);
        auto read = [&](auto reader) -> std::string {
            std::string shown;
            const std::string message = refusal([&] { shown = reader(); });
            return message.empty() ? shown : message;
        };
        EXPECT_EQ(read([&] { auto v = input.text("m"); return v ? *v : "absent"; }), row.text) << row.json;
        EXPECT_EQ(read([&] {
                      auto v = input.long_integer("m");
                      return v ? std::to_string(*v) : "absent";
                  }),
                  row.long_integer)
            << row.json;
        EXPECT_EQ(read([&] {
                      auto v = input.boolean("m");
                      return v ? (*v ? "true" : "false") : "absent";
                  }),
                  row.boolean)
            << row.json;
        EXPECT_EQ(read([&] {
                      auto v = input.timestamp("m");
                      return v ? std::to_string(v->time_since_epoch().count()) : "absent";
                  }),
                  row.timestamp)
            << row.json;
        EXPECT_EQ(input.has("m"), row.json != "null") << row.json;
    }
    EXPECT_FALSE(with_member("1").has("M"));
    EXPECT_TRUE(with_member("false").has("m"));
}

TEST(DynamoInput, NumbersAsAwsReadsThem) {
    const std::pair<std::string_view, std::int64_t> longs[] = {
        {"1e20", INT64_MAX}, {"18446744073709551615", INT64_MAX}, {"99999999999999999999", INT64_MAX},
        {"-1.5", -2}, {"2.7", 2}, {"-2.5", -3}, {"-1e300", INT64_MIN},
        {"-9223372036854775808", INT64_MIN}, {"9223372036854775807", INT64_MAX},
    };
    for (const auto& [json, expected] : longs) {
        EXPECT_EQ(with_member(json).long_integer("m"), expected) << json;
    }
    const std::pair<std::string_view, std::int64_t> millis[] = {
        {"1.0005", 1001}, {"-1.0005", -1001}, {"0.0004", 0}, {"0.0005", 1}, {"1.2345678", 1235},
        {"1704067200", 1704067200000}, {"1704067200.5", 1704067200500}, {"1e-300", 0},
        {"8210298412799.999", 8210298412799999},
    };
    for (const auto& [json, expected] : millis) {
        auto stamp = with_member(json).timestamp("m");
        ASSERT_TRUE(stamp) << json;
        EXPECT_EQ(stamp->time_since_epoch().count(), expected) << json;
    }
    for (std::string_view json : {"1e300", "-1e300", "18446744073709551615", "8210298412800",
                                  "-8334632851200.001"}) {
        EXPECT_EQ(refusal([&] { with_member(json).timestamp("m"); }), "Number out of range") << json;
    }
    // The earliest instant of year -262144.
    EXPECT_EQ(with_member("-8334632851200").timestamp("m")->time_since_epoch().count(),
              -8334632851200000);
}

TEST(DynamoInput, BooleansFromText) {
    for (std::string_view yes : {"\"1\"", "\"yes\"", "\"Yes\"", "\"TRUE\"", "\"true\""}) {
        EXPECT_EQ(with_member(yes).boolean("m"), true) << yes;
    }
    for (std::string_view no : {"\"0\"", "\"no\"", "\"False\""}) {
        EXPECT_EQ(with_member(no).boolean("m"), false) << no;
    }
    for (std::string_view bad : {"\"y\"", "\"\"", "\" true\"", "\"2\""}) {
        EXPECT_EQ(refusal([&] { with_member(bad).boolean("m"); }),
                  "Unexpected token received from parser")
            << bad;
    }
}

// Every collection reader against every JSON kind.
TEST(DynamoInput, CollectionReadersRefuseOtherKinds) {
    const std::string_view list = "Start of list found where not expected";
    const std::string_view structure = "Start of structure or map found where not expected";
    const std::string_view field = "Unexpected field type";
    const std::string_view payload = "Unexpected value type in payload";
    const std::string unrecognized =
        "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.Projection";
    struct Row {
        std::string_view json;
        std::string_view strings, map, maps, structure, structures, entries, entry_lists;
    };
    const Row rows[] = {
        {"[]", "", list, "", unrecognized, "", list, list},
        {"{}", structure, "", structure, "", structure, "", ""},
        {R"("a")", field, field, field, field, field, field, field},
        {"1", field, field, field, field, field, field, field},
        {"true", field, field, field, field, field, field, field},
        {R"(["a", null])", "STRING_VALUE cannot be converted to String", list, payload,
         unrecognized, payload, list, list},
        {"[{}, 3]", "Start of structure or map found where not expected", list, payload,
         unrecognized, payload, list, list},
        {"[[]]", "Unrecognized collection type class java.lang.String", list, list, unrecognized,
         unrecognized, list, list},
        {R"({"a": 1})", structure, "", structure, "", structure, payload, field},
        {R"({"a": []})", structure, "", structure, "", structure, unrecognized, ""},
        {R"({"a": {}})", structure, "", structure, "", structure, "", structure},
        {R"({"T": null})", structure, "", structure, "", structure, payload, ""},
    };
    for (const auto& row : rows) {
        const auto input = with_member(row.json);
        EXPECT_EQ(refusal([&] { input.strings("m"); }), row.strings) << row.json;
        EXPECT_EQ(refusal([&] { input.map("m"); }), row.map) << row.json;
        EXPECT_EQ(refusal([&] { input.maps("m"); }), row.maps) << row.json;
        EXPECT_EQ(refusal([&] { input.structure("m", "Projection"); }), row.structure) << row.json;
        EXPECT_EQ(refusal([&] { input.structures("m", "Projection"); }), row.structures) << row.json;
        EXPECT_EQ(refusal([&] { input.entries("m", "Projection"); }), row.entries) << row.json;
        EXPECT_EQ(refusal([&] { input.entry_lists("m", "Projection"); }), row.entry_lists) << row.json;
    }
}

TEST(DynamoInput, NestedReadersShareTheBody) {
    std::optional<std::vector<std::pair<std::string, std::vector<DynamoInput>>>> lists;
    std::optional<DynamoInput> inner;
    {
        const auto input = DynamoInput::parse(
            R"({"R": {"b": [{"x": "1"}], "a": null}, "S": {"T": {"k": "v"}}, "N": null})");
        lists = input.entry_lists("R", "WriteRequest");
        inner = input.structure("S", "Outer")->structure("T", "Inner");
        EXPECT_FALSE(input.structure("N", "Outer"));
        EXPECT_FALSE(input.entries("missing", "X"));
    }
    // The views outlive the input they came from.
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->size(), 2u);
    EXPECT_EQ((*lists)[0].first, "a");
    EXPECT_TRUE((*lists)[0].second.empty());
    EXPECT_EQ((*lists)[1].first, "b");
    ASSERT_EQ((*lists)[1].second.size(), 1u);
    EXPECT_EQ((*lists)[1].second[0].text("x"), "1");
    EXPECT_EQ(inner->text("k"), "v");
    EXPECT_EQ(with_member(R"(["a","b"])").strings("m"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::input
