/*
 * Checks the value decoder from the outside: JSON text goes in, and what comes back is either the
 * decoded value printed as DynamoDB JSON again or the refusal as one line. A table of such pairs
 * covers the tags and the order in which faults are reported, a second test covers the nesting
 * limit from both sides, and a third covers the entry points for items and lists. Expected texts
 * are compared whole, so a change of wording in a message breaks a case here.
 */
#include "routes/dynamodb/decode/value.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::dynamodb::decode::value {
namespace {

// The decoded value's DynamoDB JSON, or "code: message" of the refusal.
std::string decoded(std::string_view text) {
    // Printing the result back to JSON lets one string comparison cover both outcomes, and shows
    // the normal form of the value: {"N":"-1.50e1"} comes back as {"N":"-15"}.
    return test_support::outcome_line(
        [&] { return attribute_value(models::json::parse(text)).to_json().dump(); },
        {.status = 400});
}

// `levels` maps (or lists) nested inside one another around a string.
std::string nested(int levels, bool lists, bool mixed = false) {
    // Built from the inside out, each turn wrapping the text so far. With `mixed`, even turns add
    // a list and odd ones a map, so the innermost container is a list and `lists` is ignored.
    std::string text = R"({"S":"x"})";
    for (int i = 0; i < levels; ++i) {
        const bool list = mixed ? i % 2 == 0 : lists;
        text = list ? R"({"L":[)" + text + "]}" : R"({"M":{"k":)" + text + "}}";
    }
    return text;
}

// Besides plain round trips the table pins which fault wins. In {"M":{"b":{"N":"x"},"a":{}}} the
// empty "a" is reported although "b" is written first, because members are decoded in name order.
// {"SS":[1,"x"]} fails on the type of its first element before any set is built.
TEST(DynamoValueDecoding, DecodesEveryTag) {
    const std::string v = "ValidationException: ";
    const std::string s = "SerializationException: ";
    const std::string invalid = v + "One or more parameter values were invalid: ";
    // Sets and maps are expected in sorted order whatever the input order: numbers by value, so 3,
    // 20, 100, where sorting as text would put "100" first. The long number has forty digits, or
    // thirty-nine without its last zero, so it is over the limit of 38 either way.
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({"S":""})", R"({"S":""})"},
        {R"({"S":"a","Extra":1})", R"({"S":"a"})"},
        {R"({"N":"-1.50e1"})", R"({"N":"-15"})"},
        {R"({"B":""})", R"({"B":""})"},
        {R"({"B":"QQ=="})", R"({"B":"QQ=="})"},
        {R"({"B":"QQ"})", s + "Base64 encoded binary value is invalid"},
        {R"({"B":"QR=="})", s + "Base64 encoded binary value is invalid"},
        {R"({"B":"QQ==\n"})", s + "Base64 encoded binary value is invalid"},
        {R"({"BOOL":"yes"})", R"({"BOOL":true})"},
        {R"({"BOOL":false})", R"({"BOOL":false})"},
        {R"({"BOOL":1})", s + "NUMBER_VALUE cannot be converted to Boolean"},
        {R"({"NULL":true})", R"({"NULL":true})"},
        {R"({"NULL":"1"})", R"({"NULL":true})"},
        {R"({"NULL":false})", invalid + "Null attribute value types must have the value of true"},
        {R"({"L":[]})", R"({"L":[]})"},
        {R"({"M":{}})", R"({"M":{}})"},
        {R"({"M":{"b":{"N":"2"},"a":{"SS":["y","x"]}}})",
         R"({"M":{"a":{"SS":["x","y"]},"b":{"N":"2"}}})"},
        {R"({"NS":["100","3","20"]})", R"({"NS":["3","20","100"]})"},
        {R"({"BS":["gA==","AQ=="]})", R"({"BS":["AQ==","gA=="]})"},
        {R"({"Extra":1})", v + "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
        {R"({})", v + "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
        {R"({"S":null})", v + "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
        {R"({"s":"a"})", v + "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
        {R"({"S":"a","N":"1"})", v + "Supplied AttributeValue has more than one datatypes set, must contain exactly one of the supported datatypes"},
        {R"({"S":"a","N":null})", R"({"S":"a"})"},
        {R"("a")", s + "Unexpected value type in payload"},
        {R"({"N":5})", s + "NUMBER_VALUE cannot be converted to String"},
        {R"({"N":"abc"})", v + "The parameter cannot be converted to a numeric value: abc"},
        {R"({"N":" 1"})", v + "The parameter cannot be converted to a numeric value:  1"},
        {R"({"N":"1e"})", v + "The parameter cannot be converted to a numeric value: 1e"},
        {R"({"N":"e5"})", v + "The parameter cannot be converted to a numeric value: e5"},
        {R"({"N":"1.2.3"})", v + "The parameter cannot be converted to a numeric value: 1.2.3"},
        {R"({"N":"--1"})", v + "The parameter cannot be converted to a numeric value: --1"},
        {R"({"N":"0x10"})", v + "The parameter cannot be converted to a numeric value: 0x10"},
        {R"({"N":"NaN"})", v + "The parameter cannot be converted to a numeric value: NaN"},
        {R"({"N":"Infinity"})", v + "The parameter cannot be converted to a numeric value: Infinity"},
        {R"({"N":"1234567890123456789012345678901234567890"})",
         v + "Attempting to store more than 38 significant digits in a Number"},
        {R"({"N":"1E126"})", v + "Number overflow. Attempting to store a number with magnitude larger than supported range"},
        {R"({"N":"9E-131"})", v + "Number underflow. Attempting to store a number with magnitude smaller than supported range"},
        {R"({"L":"x"})", s + "Unexpected field type"},
        {R"({"L":{}})", s + "Start of structure or map found where not expected"},
        {R"({"M":[]})", s + "Start of list found where not expected"},
        {R"({"M":1})", s + "Unexpected field type"},
        {R"({"SS":[]})", invalid + "An string set  may not be empty"},
        {R"({"NS":[]})", invalid + "An number set  may not be empty"},
        {R"({"BS":[]})", invalid + "Binary sets should not be empty"},
        {R"({"SS":["a","b","a"]})", invalid + "Input collection [a, b, a] contains duplicates."},
        {R"({"NS":["1","1.0"]})", invalid + "Input collection [1, 1.0] contains duplicates."},
        {R"({"NS":["1","x"]})", v + "The parameter cannot be converted to a numeric value: x"},
        {R"({"BS":["QQ==","QQ"]})", s + "Base64 encoded binary value is invalid"},
        {R"({"SS":["a",null]})", s + "STRING_VALUE cannot be converted to String"},
        {R"({"SS":[1,"x"]})", s + "NUMBER_VALUE cannot be converted to String"},
        {R"({"SS":"a"})", s + "Unexpected field type"},
        {R"({"SS":{}})", s + "Start of structure or map found where not expected"},
        {R"({"M":{"a":{"N":"x"},"b":{}}})", v + "The parameter cannot be converted to a numeric value: x"},
        {R"({"M":{"b":{"N":"x"},"a":{}}})", v + "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
    };
    for (const auto& [json, expected] : cases) {
        // The input is streamed into the failure message, since the cases share one assertion and
        // could not be told apart otherwise.
        EXPECT_EQ(decoded(json), expected) << json;
    }
}

// Pins the limit from both sides, for maps alone, lists alone and the two mixed.
TEST(DynamoValueDecoding, NestsAtMost32Levels) {
    const std::string refused = "ValidationException: Nesting Levels have exceeded supported limits";
    for (const bool lists : {false, true}) {
        // Compared with the nesting refusal alone, so the 32-level JSON need not be written out as
        // an expected value.
        EXPECT_NE(decoded(nested(32, lists)), refused) << lists;
        EXPECT_EQ(decoded(nested(33, lists)), refused) << lists;
    }
    // Maps and lists share one count: 16 lists and 16 maps make 32 levels and pass, and a
    // seventeenth list makes 33 and is refused. Separate counts for the two kinds would let both
    // through.
    EXPECT_NE(decoded(nested(32, false, true)), refused);
    EXPECT_EQ(decoded(nested(33, false, true)), refused);
    // The depth test of a map comes before its type test.
    EXPECT_EQ(decoded(nested(32, false).replace(nested(32, false).find(R"({"S":"x"})"), 9, R"({"M":1})")),
              refused);
}

TEST(DynamoValueDecoding, ItemsAndLists) {
    // "b" is written before "a" on purpose for this check: nlohmann::json keeps its keys sorted,
    // as the decoded item does, so both sides print "a" first and the two dumps can be compared.
    const auto item_json = models::json::parse(R"({"b":{"N":"1"},"a":{"NULL":true}})");
    const Item decoded_item = item(item_json);
    EXPECT_EQ(models::dynamodb::value::to_json(decoded_item).dump(), item_json.dump());
    EXPECT_EQ(list_of(models::json::parse(R"([{"S":"x"},{"N":"2"}])")).size(), 2u);
    // The form keeps the message and leaves out the code, so these expectations are shorter than
    // those of `decoded`.
    auto refusal = [](std::string_view text) {
        return test_support::outcome_line([&] { list_of(models::json::parse(text)); },
                                          {.form = "{message}"});
    };
    // The first element is good and the second is a bare number, so this refusal comes from
    // decoding an element; the next two come from the check that the whole value is an array.
    EXPECT_EQ(refusal(R"([{"S":"x"},3])"), "Unexpected value type in payload");
    EXPECT_EQ(refusal(R"({})"), "Start of structure or map found where not expected");
    EXPECT_EQ(refusal(R"("x")"), "Unexpected field type");
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::value
