/*
 * Reads typed values from a JSON cursor and words the failures. The readers look at the kind of
 * the next value before taking it, so that a mismatch can be described with what was found and
 * what was expected; it ends in fail_here, which adds the cursor's place and throws. path_ holds
 * the names and indexes leading to the current value, is kept up by push and pop, and is rendered
 * by path_text. describe gives the same wording to values already parsed.
 */
#include "models/config/record_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "models/json/reader.hpp"

namespace quoravin::models::config {

// One name stands alone, two are joined by "or", and from three on the list reads "one of" with
// commas.
std::string expected_list(const std::vector<std::string_view>& names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string text = "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k) text += ", ";
        text += fmt::format("`{}`", names[k]);
    }
    return text;
}

// Takes the shortest digits that read back as the same double and places the decimal point itself.
// 1234.5 arrives as 1.2345e+03: digits 12345, point 4, last -1, so the point goes after the fourth
// digit.
std::string float_text(double value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string sign;
    if (text.front() == '-') {
        sign = "-";
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    // atoi takes the sign and the leading zero, as in +03 or -05, but needs a terminated string,
    // hence the copy.
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    const int last = point - length;  // power of ten of the last digit
    std::string out;
    // A whole number: 1e15 has point 16 and last 15 and gets its zeros and ".0"; 1e16 has point 17
    // and stays 1e16.
    if (last >= 0 && point <= 16) {
        out = digits + std::string(static_cast<std::size_t>(last), '0') + ".0";
    } else if (point > 0 && point <= 16) {
        out = digits.substr(0, point) + "." + digits.substr(point);
    } else if (point > -5 && point <= 0) {
        // 0.00001 has point -4 and gets four zeros after the decimal point; 0.000001 has point -5
        // and goes on to be written as 1e-6.
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (length == 1) {
        out = digits + "e" + std::to_string(point - 1);
    } else {
        out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
    }
    return sign + out;
}

namespace {

// A text in double quotes with the escapes of a debug rendering.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t k = 0; k < text.size(); ++k) {
        auto c = static_cast<unsigned char>(text[k]);
        switch (c) {
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && k + 1 < text.size() &&
                   static_cast<unsigned char>(text[k + 1]) < 0xA0) {
            // C1 control characters (U+0080 to U+009F).
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[k + 1]));
            // The second byte equals the code point, C2 85 being U+0085, and has just been
            // written; without this step it would be added again.
            ++k;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string describe_number(const json::Number& number) {
    switch (number.type) {
        case json::Number::Type::Unsigned:
            return fmt::format("integer `{}`", number.u);
        case json::Number::Type::Signed:
            return fmt::format("integer `{}`", number.i);
        case json::Number::Type::Float:
            break;
    }
    return fmt::format("floating point `{}`", float_text(number.f));
}

}  // namespace

std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case nlohmann::json::value_t::string:
            return "string " + debug_quoted(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

// The segments ec2_logs, sources, 0 and name give ec2_logs.sources[0].name: a dot goes before a
// name unless the text is still empty, and none before an index. An empty path is the root,
// written as a single dot.
std::string RecordReader::path_text() const {
    if (path_.empty()) return ".";
    std::string text;
    for (const auto& segment : path_) {
        if (const auto* name = std::get_if<std::string>(&segment)) {
            if (!text.empty()) text += '.';
            text += *name;
        } else {
            text += fmt::format("[{}]", std::get<std::size_t>(segment));
        }
    }
    return text;
}

std::string RecordReader::record_failure_text(std::string_view message) {
    return cursor_.place().error_here(std::string(message)).text();
}

void RecordReader::fail_here(std::string_view message) {
    throw ReadFailure{record_failure_text(message)};
}

// A scalar is read so that its value can be shown, and the failure is then placed where the cursor
// stands after it. An array or object is named by its kind alone and not read.
void RecordReader::invalid_type(std::string_view expected) {
    std::string found;
    switch (cursor_.peek_kind()) {
        case json::Kind::Null:
            cursor_.read_null();
            found = "null";
            break;
        case json::Kind::Bool:
            found = cursor_.read_bool() ? "boolean `true`" : "boolean `false`";
            break;
        case json::Kind::Number:
            found = describe_number(cursor_.read_number());
            break;
        case json::Kind::String:
            found = "string " + debug_quoted(cursor_.read_string());
            break;
        case json::Kind::Array:
            found = "sequence";
            break;
        case json::Kind::Object:
            found = "map";
            break;
        default:
            cursor_.place().fail_peek(json::fault::expected_value);
    }
    fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

std::optional<std::string> RecordReader::next_key(bool& first) {
    // A fault between members belongs to no member name ("?"); one before the first member
    // belongs to the record itself.
    const bool was_first = first;
    if (!was_first) push(std::string("?"));
    bool more = cursor_.next_member(first);
    // The test uses the value from before the call, as next_member is handed first and may change
    // it; the pop must match the push.
    if (!was_first) pop();
    if (!more) return std::nullopt;
    // The member's name is unknown until it has been read, so a fault inside it is filed under "?"
    // as well.
    push(std::string("?"));
    std::string key(cursor_.read_string());
    pop();
    return key;
}

std::string RecordReader::string(std::string_view expected) {
    json::Kind kind = cursor_.peek_kind();
    if (kind == json::Kind::End) cursor_.place().fail_peek(json::fault::eof_value);
    if (kind != json::Kind::String) invalid_type(expected);
    return std::string(cursor_.read_string());
}

bool RecordReader::boolean() {
    json::Kind kind = cursor_.peek_kind();
    if (kind == json::Kind::End) cursor_.place().fail_peek(json::fault::eof_value);
    if (kind != json::Kind::Bool) invalid_type("a boolean");
    return cursor_.read_bool();
}

// Only an integer from 0 to max is returned. With max 255, 300 is an invalid value, as is -1,
// while 3.0 is an invalid type even though it is whole.
std::uint64_t RecordReader::unsigned_integer(std::uint64_t max, std::string_view expected) {
    json::Kind kind = cursor_.peek_kind();
    if (kind == json::Kind::End) cursor_.place().fail_peek(json::fault::eof_value);
    if (kind != json::Kind::Number) invalid_type(expected);
    json::Number number = cursor_.read_number();
    switch (number.type) {
        case json::Number::Type::Unsigned:
            if (number.u > max) {
                fail_here(fmt::format("invalid value: integer `{}`, expected {}", number.u,
                                      expected));
            }
            return number.u;
        case json::Number::Type::Signed:
            fail_here(fmt::format("invalid value: integer `{}`, expected {}", number.i, expected));
        case json::Number::Type::Float:
            break;
    }
    fail_here(fmt::format("invalid type: {}, expected {}", describe_number(number), expected));
}

// Returns the position in variants, so the order of that list carries meaning. The comparison is
// exact, and case counts.
std::size_t RecordReader::variant_identifier(const std::vector<std::string_view>& variants) {
    std::string name = string("variant identifier");
    for (std::size_t k = 0; k < variants.size(); ++k) {
        if (variants[k] == name) return k;
    }
    fail_here(fmt::format("unknown variant `{}`, expected {}", name, expected_list(variants)));
}

// Accepts a bare string such as "off", or an object with that name as its only key and null as its
// value: {"off": null}.
std::size_t RecordReader::unit_enum(const std::vector<std::string_view>& variants) {
    int next = cursor_.skip_blanks();
    if (next == '"') return variant_identifier(variants);
    if (next < 0) cursor_.place().fail_peek(json::fault::eof_value);
    if (next != '{') cursor_.place().fail_peek(json::fault::expected_value);
    cursor_.begin_object();
    std::size_t index = variant_identifier(variants);
    cursor_.expect_colon();
    // A fault in the value is filed under the variant's name; the pop comes once the null has been
    // read.
    push(std::string(variants[index]));
    json::Kind kind = cursor_.peek_kind();
    if (kind == json::Kind::End) cursor_.place().fail_peek(json::fault::eof_value);
    if (kind != json::Kind::Null) invalid_type("unit");
    cursor_.read_null();
    pop();
    next = cursor_.skip_blanks();
    if (next < 0) cursor_.place().fail(json::fault::eof_object);
    // A comma ends here too, so a second member is refused.
    if (next != '}') cursor_.place().fail(json::fault::expected_value);
    cursor_.advance();
    // begin_object and leave come as a pair; the early return for a bare string opens nothing and
    // skips both.
    cursor_.leave();
    return index;
}

nlohmann::json RecordReader::any() { return json::read_value(cursor_); }

}  // namespace quoravin::models::config
