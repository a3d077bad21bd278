/*
 * Feeds literal JSON bodies and tokens to JsonInput and Page and pins the results, error codes and
 * exact messages a client would see. Refusals go through error_of, which runs a lambda and hands
 * back the AwsError it threw, so code, status and text can be checked apart. The larger tests are
 * tables: a loop builds an input from each row and streams the row's text into the checks to tell
 * which one failed.
 */
#include "routes/json_input.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_support/error_of.hpp"

namespace quoravin::routes::json_input {
namespace {

using nlohmann::json;

using test_support::error_of;

// Builds the expected text on its own instead of calling invalid(), so a change to the wording
// there fails these tests.
std::string constraint_message(std::string_view path, std::string_view constraint) {
    return "1 validation error detected: Value at '" + std::string(path) +
           "' failed to satisfy constraint: " + std::string(constraint);
}

TEST(JsonInput, EmptyBodyHasNoMembers) {
    const JsonInput input = JsonInput::parse("");
    EXPECT_TRUE(input.members().empty());
    // required() on a member that is missing gives the same refusal as on one that is null; the
    // table in TypedAccessors covers the null.
    const AwsError error = error_of([&] { input.required("SecretId"); });
    EXPECT_EQ(error.code, "ValidationException");
    EXPECT_EQ(error.status, 400);
    EXPECT_EQ(error.message, constraint_message("SecretId", "Member must not be null"));
}

TEST(JsonInput, RefusesBodiesThatAreNotObjects) {
    // These are well-formed JSON, so they get past the parser and are refused by the object check,
    // with a fixed message that carries no position.
    for (const char* body : {"[]", "5", "\"x\"", "null", "true"}) {
        const AwsError error = error_of([&text = body] { JsonInput::parse(text); });
        EXPECT_EQ(error.code, "SerializationException") << body;
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, "The request body must be a JSON object") << body;
    }
    // One space is not an empty body: object_body answers {} only for length zero, so " " reaches
    // the parser and is malformed. A complete object followed by more text is malformed too.
    for (const char* body : {" ", "{", "{\"a\":1} x", "{\"a\":}"}) {
        const AwsError error = error_of([&text = body] { JsonInput::parse(text); });
        EXPECT_EQ(error.code, "SerializationException") << body;
        EXPECT_TRUE(error.message.starts_with("Malformed JSON request body: ")) << error.message;
    }
}

TEST(JsonInput, MalformedBodiesNameTheFaultAndPosition) {
    // Lines and columns count from 1. In {"a" 1} the 1 is the sixth character, hence column 6. At
    // the end of input the column is that of the last character read. The outer object counts
    // towards the nesting limit: its opening text takes 5 columns, so the 127th bracket, at column
    // 132, is the 128th level and the one refused.
    const std::pair<std::string, std::string_view> cases[] = {
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {" ", "EOF while parsing a value at line 1 column 1"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":tru}", "expected ident at line 1 column 9"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"\n{\n  \"a\": }", "expected value at line 3 column 8"},
        {"{\"a\":" + std::string(128, '[') + std::string(128, ']') + "}",
         "recursion limit exceeded at line 1 column 132"},
    };
    for (const auto& [body, fault] : cases) {
        const AwsError error = error_of([&text = body] { JsonInput::parse(text); });
        EXPECT_EQ(error.code, "SerializationException") << body;
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, "Malformed JSON request body: " + std::string(fault)) << body;
    }
}

TEST(JsonInput, RepeatedMemberKeepsTheLast) {
    // A repeated name is no error: the later value replaces the earlier one, so 2 is read and not
    // 1.
    EXPECT_EQ(JsonInput::parse(R"({"a":1,"a":2})").integer("a"), 2u);
}

// One row per accessor call: the member's JSON value and either the result (as JSON) or the
// constraint of the validation error.
struct AccessorCase {
    // Raw JSON text placed after the member name, so a string value needs its own escaped quotes.
    const char* member;
    // Turns the accessor's result into JSON, so that one table can hold accessors of different
    // return types.
    std::function<json(const JsonInput&)> read;
    // Empty means the read must throw. A JSON null is a result like any other and stands for an
    // absent optional.
    std::optional<json> result;
    // Read only when result is empty; null in the rows that succeed.
    const char* constraint;
};

// Maps an empty optional to JSON null, which keeps "absent" apart from values such as false or 0.
template <typename T>
json or_null(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

TEST(JsonInput, TypedAccessors) {
    const auto text = [](const JsonInput& in) { return or_null(in.text("m")); };
    const auto required = [](const JsonInput& in) { return json(in.required("m")); };
    const auto boolean = [](const JsonInput& in) { return or_null(in.boolean("m")); };
    const auto integer = [](const JsonInput& in) { return or_null(in.integer("m")); };
    const auto list = [](const JsonInput& in) { return json(in.list("m")); };
    const auto strings = [](const JsonInput& in) { return json(in.strings("m")); };
    // JsonInput is not JSON itself, so each structure is turned back into its members before the
    // comparison.
    const auto structures = [](const JsonInput& in) {
        json out = json::array();
        for (const JsonInput& s : in.structures("m")) out.push_back(s.members());
        return out;
    };
    // Only presence is compared: null counts as absent, while 0 is present although it is a zero
    // value.
    const auto value = [](const JsonInput& in) { return json(in.value("m").has_value()); };
    // An empty pair of braces in the third column leaves result empty, so the row expects a
    // refusal. The integer rows mark the range: 18446744073709551615 is 2^64-1 and passes, one
    // more is refused, and 5.0 and 1e3 are refused for their notation although their values are
    // whole. In the list rows the container is judged before its elements, so a bare string read
    // as strings is "must be a list".
    const AccessorCase cases[] = {
        {"\"s\"", text, json("s"), nullptr},
        {"true", text, {}, "Member must be a string"},
        {"null", text, json(nullptr), nullptr},
        {"null", value, json(false), nullptr},
        {"0", value, json(true), nullptr},
        {"null", required, {}, "Member must not be null"},
        {"7", required, {}, "Member must be a string"},
        {"false", boolean, json(false), nullptr},
        {"\"true\"", boolean, {}, "Member must be a boolean"},
        {"5", integer, json(5), nullptr},
        {"0", integer, json(0), nullptr},
        {"18446744073709551615", integer, json(UINT64_MAX), nullptr},
        {"-1", integer, {}, "Member must be a non-negative integer"},
        {"5.0", integer, {}, "Member must be a non-negative integer"},
        {"1e3", integer, {}, "Member must be a non-negative integer"},
        {"18446744073709551616", integer, {}, "Member must be a non-negative integer"},
        {"\"5\"", integer, {}, "Member must be a non-negative integer"},
        {"[1,\"a\"]", list, json::array({1, "a"}), nullptr},
        {"null", list, json::array(), nullptr},
        {"{}", list, {}, "Member must be a list"},
        {"[\"a\",\"b\"]", strings, json::array({"a", "b"}), nullptr},
        {"[\"a\",\"b\",null]", strings, {}, "Member must be a list of strings"},
        {"\"a\"", strings, {}, "Member must be a list"},
        {"[{\"k\":1},{}]", structures, json::array({{{"k", 1}}, json::object()}), nullptr},
        {"[{},[]]", structures, {}, "Member must be a list of structures"},
        {"{}", structures, {}, "Member must be a list"},
    };
    for (const AccessorCase& c : cases) {
        const JsonInput input = JsonInput::parse(std::string("{\"m\":") + c.member + "}");
        if (c.result) {
            EXPECT_EQ(c.read(input), *c.result) << c.member;
        } else {
            const AwsError error = error_of([&] { c.read(input); });
            EXPECT_EQ(error.code, "ValidationException") << c.member;
            EXPECT_EQ(error.message, constraint_message("m", c.constraint)) << c.member;
        }
    }
}

TEST(JsonInput, MissingMembersAreAbsent) {
    const JsonInput input = JsonInput::parse("{}");
    // Absence never throws here: the single-value accessors return an empty optional and the list
    // accessors an empty vector.
    EXPECT_FALSE(input.value("m"));
    EXPECT_FALSE(input.text("m"));
    EXPECT_FALSE(input.boolean("m"));
    EXPECT_FALSE(input.integer("m"));
    EXPECT_TRUE(input.list("m").empty());
    EXPECT_TRUE(input.strings("m").empty());
    EXPECT_TRUE(input.structures("m").empty());
}

TEST(JsonInput, InvalidNamesThePathOnly) {
    // The dotted path goes into the message as given; it does not have to be a member of any
    // parsed body.
    const AwsError error = invalid("Filters.1.Key", "Member must satisfy enum value set");
    EXPECT_EQ(error.code, "ValidationException");
    EXPECT_EQ(error.status, 400);
    EXPECT_EQ(error.message,
              constraint_message("Filters.1.Key", "Member must satisfy enum value set"));
}

// Each item equals its own offset, so the items of a page show directly where it was cut.
std::vector<json> numbers(int count) {
    std::vector<json> items;
    for (int i = 0; i < count; ++i) items.emplace_back(i);
    return items;
}

TEST(Page, CutsByDecimalOffset) {
    // With five items and a limit of 2, token "2" covers offsets 2 and 3 and leaves one item, so
    // the next token is "4"; from "4" the end is reached and no token follows. Offsets at or past
    // the end give an empty page, not an error. Start 1 plus a limit of 2^64-1 would wrap to 0 in
    // plain unsigned addition, which the last row guards against.
    const struct {
        std::optional<std::uint64_t> limit;
        std::optional<std::string> token;
        std::vector<json> items;
        std::optional<std::string> next;
    } cases[] = {
        {2, std::nullopt, {0, 1}, "2"},
        {2, "2", {2, 3}, "4"},
        {2, "4", {4}, std::nullopt},
        {2, "+4", {4}, std::nullopt},
        {2, "004", {4}, std::nullopt},
        {2, "5", {}, std::nullopt},
        {2, "9", {}, std::nullopt},
        {2, "18446744073709551615", {}, std::nullopt},
        {0, "1", {1, 2, 3, 4}, std::nullopt},
        {std::nullopt, std::nullopt, {0, 1, 2, 3, 4}, std::nullopt},
        {UINT64_MAX, "1", {1, 2, 3, 4}, std::nullopt},  // the end saturates
    };
    for (const auto& c : cases) {
        const Page page = Page::of(numbers(5), c.limit, c.token);
        EXPECT_EQ(page.items, c.items) << c.token.value_or("(none)");
        EXPECT_EQ(page.next_token, c.next) << c.token.value_or("(none)");
    }
}

TEST(Page, RefusesTokensThatAreNotUnsignedDecimals) {
    // An empty token is refused, unlike an absent one, which means offset 0. A plus sign needs
    // digits after it, and 18446744073709551616 is one more than 64 bits hold.
    for (const char* token : {"-1", "x", "", "+", "1.0", " 1", "18446744073709551616"}) {
        const AwsError error = error_of([&] { Page::of(numbers(5), 2, std::string(token)); });
        EXPECT_EQ(error.code, "InvalidToken");
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, std::string("Invalid Token: '") + token + "'");
    }
}

}  // namespace
}  // namespace quoravin::routes::json_input
