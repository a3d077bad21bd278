/*
 * Checks the legacy decoders by comparing text. Each case pairs a JSON body with the line or lines
 * expected from it. The helper decoded parses the body, runs one decoder and renders its records
 * through the described overloads, or gives the error as text. Successes and refusals can
 * therefore sit in the same table, and several cases carry two mistakes at once to pin down which
 * one is reported.
 */
#include "routes/dynamodb/decode/legacy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::routes::dynamodb::decode::legacy {
namespace {

using models::dynamodb::conditions::name;
using models::dynamodb::conditions::UpdateAction;

// Renders values as compact JSON in brackets, such as `[{"N":"1"}]`, and no values as `[]`.
std::string listed(const std::vector<models::dynamodb::AttributeValue>& values) {
    std::string out = "[";
    // The text starts as the single character `[`, so a size above 1 means that a value has
    // already been written and a comma is due.
    for (const auto& value : values) out += (out.size() > 1 ? "," : "") + value.to_json().dump();
    return out + "]";
}

std::string described(const LegacyCondition& c) {
    return fmt::format("{} {} {}", c.name, name(c.op), listed(c.values));
}
std::string described(const AttributeUpdate& u) {
    // Indexed by the integer value of the enumerator, so this order has to match the declaration
    // of UpdateAction. A new action needs an entry here too, or the index would run past the end.
    const char* actions[] = {"PUT", "ADD", "DELETE"};
    return fmt::format("{} {} {}", u.name, actions[static_cast<int>(u.action)],
                       u.value ? u.value->to_json().dump() : "-");
}
// Shows a dash for whatever is not set. That keeps Exists in three states (true, false, not given)
// and tells a missing list, `-`, from an empty one, `[]`.
std::string described(const ExpectedAttribute& e) {
    return fmt::format("{} value={} exists={} op={} list={}", e.name,
                       e.value ? e.value->to_json().dump() : "-",
                       e.exists ? (*e.exists ? "true" : "false") : "-",
                       e.op ? name(*e.op) : "-", e.values ? listed(*e.values) : "-");
}

// The decoded list, one entry per line, "absent", or "code: message".
template <typename Decode>
std::string decoded(std::string_view body, Decode decode) {
    // Parsing happens inside the callback along with decoding, so an error thrown by either ends
    // up in the compared text.
    return test_support::outcome_line(
        [&] {
            const auto list = decode(DynamoInput::parse(body));
            // A member that is not given yields `absent`, while an empty map yields an empty
            // string; the cases below rely on that difference.
            if (!list) return std::string("absent");
            std::string out;
            // The separator goes in front of every entry but the first. Testing for empty output
            // works because a rendered entry is never empty.
            for (const auto& entry : *list) out += (out.empty() ? "" : "\n") + described(entry);
            return out;
        },
        {.status = 400});
}

const std::string one_error = "ValidationException: 1 validation error detected: ";
// Spelled out by hand instead of taken from the decoder, so a change to the order of its list
// makes these tests fail.
const std::string operators =
    "[IN, NULL, BETWEEN, LT, NOT_CONTAINS, EQ, GT, NOT_NULL, NE, LE, BEGINS_WITH, GE, CONTAINS]";

// Covers the order of entries, the optional value list and the precedence of errors. The body
// listing `b` before `a` must come out with `a` first, and the unknown member `X` must be ignored.
TEST(DynamoLegacyDecoding, Conditions) {
    // Fixes the member name and its path form, leaving a callable that takes just the input, as
    // decoded requires.
    const auto scan_filter = [](const DynamoInput& input) {
        return conditions(input, "ScanFilter", "scanFilter");
    };
    // The bodies can be views because they refer to string literals, which live as long as the
    // program. The expected texts are owning strings since some are put together at run time.
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({})", "absent"},
        {R"({"ScanFilter":null})", "absent"},
        {R"({"ScanFilter":{}})", ""},
        {R"({"ScanFilter":{"b":{"ComparisonOperator":"NULL"},"a":{"ComparisonOperator":"EQ","AttributeValueList":[{"N":"1"}],"X":1}}})",
         "a EQ [{\"N\":\"1\"}]\nb NULL []"},
        {R"({"ScanFilter":{"a":{"ComparisonOperator":"IN","AttributeValueList":null}}})", "a IN []"},
        {R"({"ScanFilter":{"pk":{"AttributeValueList":[{"N":"1"}]}}})",
         one_error +
             "Value null at 'scanFilter.pk.member.comparisonOperator' failed to satisfy "
             "constraint: Member must not be null"},
        {R"({"ScanFilter":{"a":{"ComparisonOperator":"eq"}}})",
         one_error +
             "Value 'eq' at 'scanFilter.a.member.comparisonOperator' failed to satisfy "
             "constraint: Member must satisfy enum value set: " + operators},
        // A bad operator is reported before the (malformed) value list is read.
        {R"({"ScanFilter":{"a":{"ComparisonOperator":"eq","AttributeValueList":[{}]}}})",
         one_error +
             "Value 'eq' at 'scanFilter.a.member.comparisonOperator' failed to satisfy "
             "constraint: Member must satisfy enum value set: " + operators},
        {R"({"ScanFilter":{"a":{"ComparisonOperator":1}}})",
         "SerializationException: NUMBER_VALUE cannot be converted to String"},
        // The entry whose name sorts first decides.
        {R"({"ScanFilter":{"b":{"ComparisonOperator":"x"},"a":{}}})",
         one_error +
             "Value null at 'scanFilter.a.member.comparisonOperator' failed to satisfy "
             "constraint: Member must not be null"},
        {R"({"ScanFilter":{"a":{"ComparisonOperator":"EQ","AttributeValueList":[{}]}}})",
         "ValidationException: Supplied AttributeValue is empty, must contain exactly one of the "
         "supported datatypes"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(decoded(body, scan_filter), expected) << body;
    // Repeats the missing operator case with another member and label, showing that the path in
    // the message follows the label passed in. The empty value list does not matter, as the
    // operator is checked first.
    EXPECT_EQ(decoded(R"({"KeyConditions":{"pk":{"AttributeValueList":[]}}})",
                      [](const DynamoInput& input) {
                          return conditions(input, "KeyConditions", "keyConditions");
                      }),
              one_error +
                  "Value null at 'keyConditions.pk.member.comparisonOperator' failed to satisfy "
                  "constraint: Member must not be null");
}

// The second case runs through the actions in one body: `a` has none and `d` has null, and both
// must become PUT. In the third, the action and the Value are both wrong and the action must win;
// the fourth drops the action, so the error of the Value appears.
TEST(DynamoLegacyDecoding, AttributeUpdates) {
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({"AttributeUpdates":null})", "absent"},
        {R"({"AttributeUpdates":{"a":{"Value":{"S":"x"}},"b":{"Action":"DELETE"},"c":{"Action":"ADD","Value":{"N":"1"}},"d":{"Action":null}}})",
         "a PUT {\"S\":\"x\"}\nb DELETE -\nc ADD {\"N\":\"1\"}\nd PUT -"},
        {R"({"AttributeUpdates":{"a":{"Action":"put","Value":{}}}})",
         one_error +
             "Value 'put' at 'attributeUpdates.a.member.action' failed to satisfy constraint: "
             "Member must satisfy enum value set: [ADD, PUT, DELETE]"},
        {R"({"AttributeUpdates":{"a":{"Value":{}}}})",
         "ValidationException: Supplied AttributeValue is empty, must contain exactly one of the "
         "supported datatypes"},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(decoded(body, [](const DynamoInput& input) { return attribute_updates(input); }),
                  expected)
            << body;
    }
}

// Each member is optional here, so an empty entry decodes to a record with nothing set. Exists
// given as the string `true` must be accepted as a boolean.
TEST(DynamoLegacyDecoding, Expected) {
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({"Expected":null})", "absent"},
        {R"({"Expected":{}})", ""},
        {R"({"Expected":{"a":{}}})", "a value=- exists=- op=- list=-"},
        {R"({"Expected":{"a":{"Value":{"N":"1"},"Exists":"true","ComparisonOperator":"GE","AttributeValueList":[{"S":"x"}]}}})",
         "a value={\"N\":\"1\"} exists=true op=GE list=[{\"S\":\"x\"}]"},
        {R"({"Expected":{"a":{"AttributeValueList":[]}}})", "a value=- exists=- op=- list=[]"},
        // The Value's error wins over a bad operator word ...
        {R"({"Expected":{"a":{"ComparisonOperator":"XX","Value":{}}}})",
         "ValidationException: Supplied AttributeValue is empty, must contain exactly one of the "
         "supported datatypes"},
        // ... and so does Exists', but the word wins over the value list.
        {R"({"Expected":{"a":{"ComparisonOperator":"XX","Exists":[]}}})",
         "SerializationException: Unrecognized collection type class java.lang.Boolean"},
        {R"({"Expected":{"a":{"ComparisonOperator":"XX","AttributeValueList":[{}]}}})",
         one_error +
             "Value 'XX' at 'expected.a.member.comparisonOperator' failed to satisfy constraint: "
             "Member must satisfy enum value set: " + operators},
    };
    // The expected text is called `want` because a binding named `expected` would hide the decoder
    // that the lambda calls.
    for (const auto& [body, want] : cases) {
        EXPECT_EQ(decoded(body, [](const DynamoInput& input) { return expected(input); }), want)
            << body;
    }
    // A list where a map is needed must be refused. rfind with position 0 can match only at the
    // start, so this compares the error code and leaves the rest of the message open.
    EXPECT_EQ(decoded(R"({"Expected":[]})", [](const DynamoInput& input) { return expected(input); })
                  .rfind("SerializationException: ", 0),
              0u);
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::legacy
