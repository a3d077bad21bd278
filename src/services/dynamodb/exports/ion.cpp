/*
 * Writes DynamoDB values as Ion text, appending to a string the caller owns and never clearing it.
 * The two-argument value picks the form from the type held in the variant; lists call it again for
 * each element, and maps go through members, which calls back into it, so recursion is as deep as
 * the value is nested. Texts, numbers and binaries end in quoted, decimal and binary, which the
 * set forms reuse for their elements.
 */
#include "services/dynamodb/exports/ion.hpp"

#include <type_traits>

#include "models/base64.hpp"
#include "models/hex.hpp"

namespace quoravin::services::dynamodb::exports::ion {

namespace value_types = models::dynamodb::value;

namespace {

void quoted(std::string_view text, std::string& out) {
    out += '"';
    for (char character : text) escape(character, out);
    out += '"';
}

// Base64 text contains no braces, quotes or backslashes, so it needs no escaping between the
// double braces.
void binary(std::string_view bytes, std::string& out) {
    out += "{{";
    out += models::base64::encode(bytes);
    out += "}}";
}

// The annotation brings its own "::", and write must append to the same string as out, since
// commas and brackets go there. A string set of a and b becomes $dynamodb_SS::["a","b"].
template <typename Set, typename Write>
void set(std::string_view annotation, const Set& elements, Write write, std::string& out) {
    out += annotation;
    out += '[';
    bool first = true;
    for (const auto& element : elements) {
        if (!first) out += ',';
        first = false;
        write(element);
    }
    out += ']';
}

}  // namespace

void escape(char character, std::string& out) {
    // Plain char may be signed: without the cast, a byte such as 0xC3 would be negative, pass the
    // "< 32" test below and be escaped as a control character.
    const auto code = static_cast<unsigned char>(character);
    switch (character) {
        case '\0': out += "\\0"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        default: break;
    }
    // Takes the control characters that have no short form above. Bytes from 128 up fall through
    // unchanged, which keeps multi-byte UTF-8 characters whole.
    if (code < 32 || code == 127) {
        out += "\\x";
        models::hex::append_byte(out, code);
        return;
    }
    out += character;
}

void decimal(const models::dynamodb::Number& number, std::string& out) {
    const std::string text = number.render();
    out += text;
    // The point makes Ion read a decimal and not an integer: 5 is written as "5.", while 1.5 stays
    // as it is.
    if (text.find('.') == std::string::npos) out += '.';
}

void members(const models::dynamodb::Item& item, std::string& out) {
    out += '{';
    bool first = true;
    for (const auto& [name, attribute] : item) {
        if (!first) out += ',';
        first = false;
        quoted(name, out);
        out += ':';
        value(attribute, out);
    }
    out += '}';
}

void value(const models::dynamodb::AttributeValue& attribute, std::string& out) {
    std::visit(
        [&out](const auto& alternative) {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, value_types::S>) {
                quoted(alternative.value, out);
            } else if constexpr (std::is_same_v<T, value_types::N>) {
                decimal(alternative.value, out);
            } else if constexpr (std::is_same_v<T, value_types::B>) {
                binary(alternative.value, out);
            } else if constexpr (std::is_same_v<T, value_types::Bool>) {
                out += alternative.value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, value_types::Null>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, value_types::L>) {
                out += '[';
                bool first = true;
                for (const auto& element : alternative.value) {
                    if (!first) out += ',';
                    first = false;
                    value(element, out);
                }
                out += ']';
            } else if constexpr (std::is_same_v<T, value_types::M>) {
                members(alternative.value, out);
            } else if constexpr (std::is_same_v<T, value_types::SS>) {
                set("$dynamodb_SS::", alternative.value, [&out](const std::string& s) { quoted(s, out); }, out);
            } else if constexpr (std::is_same_v<T, value_types::NS>) {
                set("$dynamodb_NS::", alternative.value,
                    [&out](const models::dynamodb::Number& n) { decimal(n, out); }, out);
            } else {
                // Stops the build when the variant gains a type without a branch of its own, which
                // would otherwise be written as a binary set.
                static_assert(std::is_same_v<T, value_types::BS>);
                set("$dynamodb_BS::", alternative.value, [&out](const std::string& b) { binary(b, out); }, out);
            }
        },
        attribute.variant());
}

std::string value(const models::dynamodb::AttributeValue& attribute) {
    std::string out;
    value(attribute, out);
    return out;
}

}  // namespace quoravin::services::dynamodb::exports::ion
