/*
 * Writes DynamoDB values as compact JSON by appending to the caller's string. append_value and
 * append_item call each other for nested maps, and append_value calls itself for list elements, so
 * the recursion is as deep as the value. The Binary choice is passed down unchanged, which makes
 * it hold at every depth. Nothing clears the buffer, so a caller can put text before and after a
 * value.
 */
#include "services/dynamodb/kinesis_delivery/record_text.hpp"

#include <type_traits>
#include <variant>

#include "models/base64.hpp"
#include "models/json/writer.hpp"

namespace quoravin::services::dynamodb::kinesis::record_text {

namespace {

namespace value = models::dynamodb::value;
using models::json::append_string;

// Base64 text has no character that JSON must escape, so plain quotes are enough. For the single
// byte 0xFF, once gives /w== and twice gives L3c9PQ==.
void append_binary(std::string& out, std::string_view bytes, Binary binary) {
    const auto once = models::base64::encode(bytes);
    out += '"';
    out += binary == Binary::twice ? models::base64::encode(once) : once;
    out += '"';
}

// Writes the members in the order the container yields them, with a comma before each one but the
// first; an empty container gives [].
template <class Set, class Each>
void append_list(std::string& out, const Set& set, Each&& each) {
    out += '[';
    bool first = true;
    for (const auto& member : set) {
        if (!first) out += ',';
        first = false;
        each(member);
    }
    out += ']';
}

}  // namespace

// Every value becomes an object with one member, named by its type tag, such as {"S":"x"}.
void append_value(std::string& out, const models::dynamodb::AttributeValue& held, Binary binary) {
    out += "{\"";
    out += held.tag();
    out += "\":";
    std::visit(
        [&](const auto& alternative) {
            using Kind = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<Kind, value::S>) {
                append_string(out, alternative.value);
            } else if constexpr (std::is_same_v<Kind, value::N>) {
                // Numbers are written as JSON strings, which is their form in DynamoDB JSON and
                // keeps digits that a JSON number could lose.
                append_string(out, alternative.value.render());
            } else if constexpr (std::is_same_v<Kind, value::B>) {
                append_binary(out, alternative.value, binary);
            } else if constexpr (std::is_same_v<Kind, value::Bool>) {
                out += alternative.value ? "true" : "false";
            } else if constexpr (std::is_same_v<Kind, value::Null>) {
                // A null carries no data of its own, so its member is the constant true.
                out += "true";
            } else if constexpr (std::is_same_v<Kind, value::L>) {
                append_list(out, alternative.value,
                            [&](const auto& element) { append_value(out, element, binary); });
            } else if constexpr (std::is_same_v<Kind, value::M>) {
                append_item(out, alternative.value, binary);
            } else if constexpr (std::is_same_v<Kind, value::SS>) {
                append_list(out, alternative.value,
                            [&](const auto& member) { append_string(out, member); });
            } else if constexpr (std::is_same_v<Kind, value::NS>) {
                append_list(out, alternative.value,
                            [&](const auto& member) { append_string(out, member.render()); });
            } else {
                // This branch takes whatever kind is not named above, which is the binary set; a
                // kind added to the variant would land here too.
                append_list(out, alternative.value,
                            [&](const auto& member) { append_binary(out, member, binary); });
            }
        },
        held.variant());
    out += '}';
}

// Nothing is sorted here: the byte order of the names comes from the item's own iteration order,
// and the match with a dumped JSON tree depends on it.
void append_item(std::string& out, const models::dynamodb::Item& item, Binary binary) {
    out += '{';
    bool first = true;
    for (const auto& [name, held] : item) {
        if (!first) out += ',';
        first = false;
        append_string(out, name);
        out += ':';
        append_value(out, held, binary);
    }
    out += '}';
}

}  // namespace quoravin::services::dynamodb::kinesis::record_text
