/*
 * Turns DynamoDB JSON into the value model by recursion: attribute_value picks the one type tag
 * that is set and converts its payload, handing maps to map, which calls attribute_value again for
 * the members. The depth passed along counts the maps and lists entered so far and bounds the
 * recursion. The order of the checks decides which refusal a value with several faults gets, so
 * moving a check changes what the client sees.
 */
#include "routes/dynamodb/decode/value.hpp"

#include <array>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "models/base64.hpp"
#include "models/dynamodb/messages.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::value {

namespace {

using nlohmann::json;
namespace values = models::dynamodb::value;
namespace messages = models::dynamodb::messages;
using models::dynamodb::Number;
using models::dynamodb::NumberError;

// The position of a tag is the case number in attribute_value's switch, with 9 ("BS") falling to
// its default, so the two must be changed together.
constexpr std::array<std::string_view, 10> tags = {"S", "N", "B", "BOOL", "NULL",
                                                   "L", "M", "SS", "NS", "BS"};

Number number(const std::string& text) {
    auto parsed = Number::parse(text);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
        throw messages::invalid_number(*error, text);
    }
    return std::get<Number>(parsed);
}

std::string bytes(const std::string& text) {
    auto decoded = models::base64::decode(text);
    if (!decoded) throw input::serialization("Base64 encoded binary value is invalid");
    return std::move(*decoded);
}

// Sets must be arrays: an object and any other value each have their own refusal.
void expect_array(const json& value) {
    if (value.is_object()) {
        throw input::serialization("Start of structure or map found where not expected");
    }
    if (!value.is_array()) throw input::serialization("Unexpected field type");
}

// Reads all the elements as strings before converting the first, so {"NS":["x",1]} is refused for
// the number 1 and not for "x". Duplicates are judged after conversion: "1" and "1.0" are two
// texts but one Number, so 1 < 2 and the set is refused, with the message showing the texts as
// they were sent.
template <class Member, class Convert>
std::set<Member> set_of(const json& value, std::string_view tag, Convert convert) {
    expect_array(value);
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const auto& element : value) texts.push_back(input::string(element));
    std::set<Member> members;
    for (const auto& text : texts) members.insert(convert(text));
    if (texts.empty()) throw messages::empty_set(tag);
    if (members.size() < texts.size()) throw messages::duplicate_set_members(texts);
    return members;
}

}  // namespace

// What counts as true is left to input::boolean, so the string "1" gives NULL too, while false is
// read without error and then refused here.
AttributeValue null(const json& value) {
    if (!input::boolean(value)) {
        throw messages::invalid_parameter("Null attribute value types must have the value of true");
    }
    return values::Null{};
}

// The depth test stands first, so a payload of the wrong type that also lies too deep gets the
// nesting refusal. `depth` is that of the members, already one more than that of the value holding
// the map.
std::map<AttributeName, AttributeValue> map(const json& value, std::size_t depth) {
    if (depth > max_nesting) throw messages::nesting_levels();
    if (value.is_array()) throw input::serialization("Start of list found where not expected");
    if (!value.is_object()) throw input::serialization("Unexpected field type");
    std::map<AttributeName, AttributeValue> out;
    for (const auto& [name, member] : value.items()) {
        // nlohmann::json iterates an object in key order, so the end is the right hint for each
        // insertion. It also means that the first bad member by name, not by place in the request,
        // is the one refused.
        out.emplace_hint(out.end(), name, attribute_value(member, depth));
    }
    return out;
}

Item item(const json& object) { return map(object, 0); }

std::vector<AttributeValue> list_of(const json& value) {
    expect_array(value);
    std::vector<AttributeValue> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(attribute_value(element, 0));
    return out;
}

AttributeValue attribute_value(const json& value, std::size_t depth) {
    if (!value.is_object()) throw input::serialization("Unexpected value type in payload");
    const json* chosen = nullptr;
    std::size_t chosen_tag = 0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        auto it = value.find(tags[i]);
        // A tag set to JSON null counts as absent, and names outside `tags` are not looked at:
        // {"S":"a","N":null,"Extra":1} counts one tag and decodes as S.
        if (it == value.end() || it->is_null()) continue;
        ++counted;
        chosen = &*it;
        chosen_tag = i;
    }
    if (counted == 0) {
        throw AwsError("ValidationException",
                       "Supplied AttributeValue is empty, must contain exactly one of the "
                       "supported datatypes",
                       400);
    }
    if (counted > 1) {
        throw AwsError("ValidationException",
                       "Supplied AttributeValue has more than one datatypes set, must contain "
                       "exactly one of the supported datatypes",
                       400);
    }
    // `chosen` is not null from here on, since the count is now exactly 1.
    const json& payload = *chosen;
    switch (chosen_tag) {
        case 0: return values::S{input::string(payload)};
        case 1: return values::N{number(input::string(payload))};
        case 2: return values::B{bytes(input::string(payload))};
        case 3: return values::Bool{input::boolean(payload)};
        case 4: return null(payload);
        case 5: {
            // Tested before the payload's type, as in map. With a limit of 32, a list at depth 31
            // gives 32 and passes; one at depth 32 gives 33 and is refused.
            if (depth + 1 > max_nesting) throw messages::nesting_levels();
            if (payload.is_object()) {
                throw input::serialization("Start of structure or map found where not expected");
            }
            if (!payload.is_array()) throw input::serialization("Unexpected field type");
            values::L list;
            list.value.reserve(payload.size());
            for (const auto& element : payload) list.value.push_back(attribute_value(element, depth + 1));
            return list;
        }
        case 6: return values::M{map(payload, depth + 1)};
        case 7: return values::SS{set_of<std::string>(payload, "SS", [](const std::string& t) { return t; })};
        case 8: return values::NS{set_of<Number>(payload, "NS", number)};
        default: return values::BS{set_of<std::string>(payload, "BS", bytes)};
    }
}

}  // namespace quoravin::routes::dynamodb::decode::value
