// Cursor: a pull reader over one JSON text, the lexer under the DOM reader and the
// configuration record reader. It reports every syntax fault as SyntaxError with the reader's
// message and position. Owned by one caller; not safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quoravin::models::json {

// A syntax error: `message` is the bare reader message ("expected `,` or `}`"), `line` counts
// from 1, `column` is the number of bytes consumed on that line when reading stopped.
// what() is "{message} at line {line} column {column}".
class SyntaxError : public std::runtime_error {
public:
    SyntaxError(std::string message, std::size_t line, std::size_t column);
    const std::string& message() const { return message_; }
    // The whole text as `what()` has it, NUL bytes from the document included.
    std::string text() const;
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    std::string message_;
    std::size_t line_;
    std::size_t column_;
};

// The reader's messages, shared by everything that reports JSON faults.
namespace fault {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_hex_end = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace fault

struct Position {
    std::size_t line;
    std::size_t column;
};

// A JSON number as read: non-negative integers that fit 64 bits are Unsigned, negative ones
// that fit are Signed, everything else (fractions, exponents, -0, huge integers) is Float.
struct Number {
    enum class Type { Unsigned, Signed, Float };
    Type type = Type::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

// A place in the text being read: where a fault is reported. Cheap to copy; valid while the
// text is.
class Place {
public:
    Place(std::string_view text, std::size_t offset) : text_(text), offset_(offset) {}

    // The line and column of the place, and as if the byte at it had been consumed.
    Position position() const;
    Position peek_position() const;
    // A SyntaxError at the place (`fail`, `error_here`) or just behind its byte (`fail_peek`).
    [[noreturn]] void fail(std::string_view message) const;
    [[noreturn]] void fail_peek(std::string_view message) const;
    SyntaxError error_here(std::string message) const;

private:
    std::string_view text_;
    std::size_t offset_;
};

// What the next value is, judged by its first byte after white space.
enum class Kind { End, Null, Bool, Number, String, Array, Object, Other };

class Cursor {
public:
    // `max_depth`: opening the max_depth-th nested array or object fails with
    // "recursion limit exceeded", so at most max_depth - 1 levels nest.
    explicit Cursor(std::string_view text, std::size_t max_depth = 128);

    // Skips blanks and returns the next byte, or -1 at the end of the text.
    int skip_blanks();
    // Skips blanks and classifies the next value.
    Kind peek_kind();
    // Consumes one byte (the caller has seen it).
    void advance() { ++index_; }
    std::size_t offset() const { return index_; }
    bool at_end() const { return index_ >= text_.size(); }

    // Where reading stands, after what has been consumed: what a fault names.
    Place place() const { return Place(text_, index_); }

    // Scalars; each expects the cursor at the value's first byte (after peek_kind).
    void read_null();
    bool read_bool();
    Number read_number();
    // The decoded text, valid until the next string is read.
    std::string_view read_string();

    // Containers. begin_* consumes the bracket (depth-checked). next_* answers whether one
    // more member/element follows, handling the commas; a member's key is then read with
    // read_string() and followed by expect_colon(). end_* consumes the closing bracket.
    void begin_object();
    bool next_member(bool& first);
    void expect_colon();
    void end_object();
    void begin_array();
    bool next_element(bool& first);
    void end_array();
    // Closes a level opened by begin_* whose closing bracket the caller consumed itself.
    void leave() { ++remaining_depth_; }

    // Consumes one whole value without building it (checks syntax, not string encoding).
    void skip_value();
    // Fails with "trailing characters" unless only blanks remain.
    void finish();

    // After a record-level failure: the reader steps over blanks and the closing bracket, so
    // that such failures are reported just behind the record.
    void settle_object();
    void settle_array();

private:
    [[noreturn]] void fail(std::string_view message) const { place().fail(message); }
    [[noreturn]] void fail_peek(std::string_view message) const { place().fail_peek(message); }
    void parse_ident(std::string_view rest);
    void parse_escape();
    void parse_unicode_escape();
    std::uint16_t decode_hex_escape();
    void skip_string();
    void skip_escape();
    void skip_number();
    double float_value(std::size_t start, bool positive, std::uint64_t significand,
                       bool exponent_overflow);
    void enter();

    std::string_view text_;
    std::size_t index_ = 0;
    std::size_t remaining_depth_;
    std::string scratch_;
    std::string frames_;
};

}  // namespace quoravin::models::json
