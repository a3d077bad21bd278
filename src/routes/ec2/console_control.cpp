#include "routes/ec2/console_control.hpp"

#include <set>

#include "models/json/cursor.hpp"

namespace quoravin::routes::ec2::console {
namespace {

using models::json::Cursor;
using models::json::Kind;
using models::json::Number;

// Thrown inside the reader for a message that is well-formed JSON but not a valid control.
struct NotControl {};

constexpr std::size_t control_depth = 16;

std::uint16_t extent(Cursor& cursor) {
    if (cursor.peek_kind() != Kind::Number) throw NotControl{};
    const Number number = cursor.read_number();
    if (number.type != Number::Type::Unsigned || number.u > 0xFFFF) throw NotControl{};
    return static_cast<std::uint16_t>(number.u);
}

std::string tag(Cursor& cursor) {
    if (cursor.peek_kind() != Kind::String) throw NotControl{};
    return std::string(cursor.read_string());
}

Control object_form(Cursor& cursor) {
    std::optional<std::string> type;
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
    std::set<std::string, std::less<>> seen;
    cursor.begin_object();
    bool first = true;
    while (cursor.next_member(first)) {
        std::string name(cursor.read_string());
        cursor.expect_colon();
        if (!seen.insert(name).second) throw NotControl{};
        if (name == "type") {
            type = tag(cursor);
        } else if (name == "cols") {
            cols = extent(cursor);
        } else if (name == "rows") {
            rows = extent(cursor);
        } else {
            cursor.skip_value();
        }
    }
    cursor.end_object();
    cursor.finish();
    if (type != "resize" || !cols || !rows) throw NotControl{};
    return Resize{*cols, *rows};
}

Control array_form(Cursor& cursor) {
    cursor.begin_array();
    bool first = true;
    if (!cursor.next_element(first) || tag(cursor) != "resize") throw NotControl{};
    if (!cursor.next_element(first)) throw NotControl{};
    const std::uint16_t cols = extent(cursor);
    if (!cursor.next_element(first)) throw NotControl{};
    const std::uint16_t rows = extent(cursor);
    while (cursor.next_element(first)) cursor.skip_value();
    cursor.end_array();
    cursor.finish();
    return Resize{cols, rows};
}

}  // namespace

std::optional<Control> parse_control(std::string_view text) {
    try {
        Cursor cursor(text, control_depth);
        switch (cursor.peek_kind()) {
            case Kind::Object:
                return object_form(cursor);
            case Kind::Array:
                return array_form(cursor);
            default:
                return std::nullopt;
        }
    } catch (const NotControl&) {
        return std::nullopt;
    } catch (const models::json::SyntaxError&) {
        return std::nullopt;
    }
}

std::string close_reason(std::string_view message) {
    if (message.size() <= close_reason_limit) return std::string(message);
    std::size_t end = close_reason_limit;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
    return std::string(message.substr(0, end));
}

}  // namespace quoravin::routes::ec2::console
