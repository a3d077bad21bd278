/*
 * Reads JSON text token by token, without building a tree. A caller asks peek_kind what comes
 * next, then calls the matching read function, or opens a container, loops on next_member or
 * next_element with a `first` flag that starts true, and closes it; finish checks the end. These
 * functions share `index_`, which only moves forward, `remaining_depth_`, and `scratch_` for
 * strings with escapes. skip_value passes over a value that nobody wants. Malformed text ends in a
 * SyntaxError with its line and column.
 */
#include "models/json/cursor.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "models/hex_digit.hpp"
#include "models/utf8.hpp"

namespace quoravin::models::json {

// The base class is initialised first, so it formats the message before message_ moves it away.
SyntaxError::SyntaxError(std::string message, std::size_t line, std::size_t column)
    : std::runtime_error(fmt::format("{} at line {} column {}", message, line, column)),
      message_(std::move(message)),
      line_(line),
      column_(column) {}

std::string SyntaxError::text() const {
    return fmt::format("{} at line {} column {}", message_, line_, column_);
}

namespace {

// Bytes that end the plain run of a string: quote, backslash and control characters.
constexpr std::array<bool, 256> string_stops = [] {
    // Starts all false, so 0x7F and the bytes from 0x80 up count as plain; UTF-8 is checked
    // separately.
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

Cursor::Cursor(std::string_view text, std::size_t max_depth)
    : text_(text), remaining_depth_(max_depth) {}

// Returns the next byte that is not a blank without consuming it, or -1 at the end. Going through
// unsigned char keeps a 0xFF byte at 255, apart from that -1.
int Cursor::skip_blanks() {
    while (index_ < text_.size()) {
        unsigned char c = static_cast<unsigned char>(text_[index_]);
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
        ++index_;
    }
    return -1;
}

// Judges by the first byte alone: "nope" is reported as Null, and only read_null finds that it is
// not.
Kind Cursor::peek_kind() {
    switch (skip_blanks()) {
        case -1:
            return Kind::End;
        case 'n':
            return Kind::Null;
        case 't':
        case 'f':
            return Kind::Bool;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return Kind::Number;
        case '"':
            return Kind::String;
        case '[':
            return Kind::Array;
        case '{':
            return Kind::Object;
        default:
            return Kind::Other;
    }
}

namespace {
Position position_of(std::string_view text, std::size_t index) {
    std::string_view before = text.substr(0, index);
    std::size_t last_newline = before.rfind('\n');
    std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    std::size_t lines = 1;
    for (std::size_t k = 0; k < start_of_line; ++k) lines += before[k] == '\n';
    return {lines, index - start_of_line};
}
}  // namespace

Position Place::position() const { return position_of(text_, offset_); }

// One byte further than position(), for a fault in a byte that was looked at but not consumed; the
// end of the text is the limit.
Position Place::peek_position() const {
    return position_of(text_, std::min(text_.size(), offset_ + 1));
}

SyntaxError Place::error_here(std::string message) const {
    Position at = position();
    return SyntaxError(std::move(message), at.line, at.column);
}

void Place::fail(std::string_view message) const {
    Position at = position();
    throw SyntaxError(std::string(message), at.line, at.column);
}

void Place::fail_peek(std::string_view message) const {
    Position at = peek_position();
    throw SyntaxError(std::string(message), at.line, at.column);
}

// Matches the rest of a literal whose first letter the caller has consumed. "nul" runs into the
// end, "nulx" into a mismatch. What follows the literal is left to the next call, so the x of
// "nullx" is not noticed here.
void Cursor::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (index_ >= text_.size()) fail(fault::eof_value);
        if (text_[index_++] != expected) fail(fault::expected_ident);
    }
}

void Cursor::read_null() {
    ++index_;
    parse_ident("ull");
}

// Expects `index_` on the 't' or 'f' that peek_kind saw: a first byte other than 't' is taken as
// the start of "false" without being checked.
bool Cursor::read_bool() {
    if (text_[index_++] == 't') {
        parse_ident("rue");
        return true;
    }
    parse_ident("alse");
    return false;
}

// Expects `index_` on a '-' or a digit. Integers are gathered exactly in `significand`; a
// fraction, an exponent or too many digits turn the result into a double, which float_value parses
// again from the same text.
Number Cursor::read_number() {
    const std::size_t start = index_;
    bool positive = true;
    if (text_[index_] == '-') {
        ++index_;
        positive = false;
    }
    if (index_ >= text_.size()) fail(fault::eof_value);
    const int first = static_cast<unsigned char>(text_[index_++]);
    std::uint64_t significand = 0;
    auto peek = [&]() -> int {
        // The 0 returned at the end is no digit, point or exponent letter, so the loops below stop
        // there without a bounds test of their own.
        return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : 0;
    };
    bool is_float = false;
    if (first == '0') {
        // A zero may not lead other digits: "01" is refused, "0" and "0.5" go on.
        if (is_digit(peek())) fail_peek(fault::invalid_number);
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        while (is_digit(peek())) {
            auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Tests before multiplying, so nothing wraps. 18446744073709551615 still fits; with a
            // last digit of 6 the limit drops to 1844674407370955160, the digits so far exceed it
            // and the number becomes a float.
            if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                // Too long for 64 bits: the rest of the integer part only scales the value.
                is_float = true;
                while (is_digit(peek())) ++index_;
                break;
            }
            ++index_;
            significand = significand * 10 + digit;
        }
    } else {
        fail(fault::invalid_number);
    }

    bool exponent_overflow = false;
    if (peek() == '.') {
        is_float = true;
        ++index_;
        if (!is_digit(peek())) {
            // Tells "1.x", a wrong byte, from "1.", where the text ends.
            if (index_ < text_.size()) fail_peek(fault::invalid_number);
            fail_peek(fault::eof_value);
        }
        while (is_digit(peek())) {
            auto digit = static_cast<std::uint64_t>(peek() - '0');
            // For floats only whether `significand` is zero matters later, so digits that no
            // longer fit can be dropped.
            if (significand <= (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                significand = significand * 10 + digit;
            }
            ++index_;
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        ++index_;
        bool positive_exponent = true;
        if (peek() == '+') {
            ++index_;
        } else if (peek() == '-') {
            ++index_;
            positive_exponent = false;
        }
        if (index_ >= text_.size()) fail(fault::eof_value);
        int next = static_cast<unsigned char>(text_[index_++]);
        if (!is_digit(next)) fail(fault::invalid_number);
        std::int32_t exponent = next - '0';
        while (is_digit(peek())) {
            int digit = peek() - '0';
            ++index_;
            if (exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
                // An exponent beyond 32 bits settles the result at once: "1e99999999999" is out of
                // range, while "0e99999999999" and "1e-99999999999" both come out as zero.
                if (significand != 0 && positive_exponent) fail(fault::number_out_of_range);
                while (is_digit(peek())) ++index_;
                exponent_overflow = true;
                break;
            }
            exponent = exponent * 10 + digit;
        }
    }

    Number number;
    if (!is_float) {
        if (positive) {
            number.type = Number::Type::Unsigned;
            number.u = significand;
            return number;
        }
        // Negates in two's complement. -9223372036854775808 stays negative and is kept as Signed;
        // one lower wraps to a positive value and goes on to Float. So does "-0", since only a
        // double can hold its sign.
        auto negated = static_cast<std::int64_t>(~significand + 1);
        if (significand != 0 && negated < 0) {
            number.type = Number::Type::Signed;
            number.i = negated;
            return number;
        }
        number.type = Number::Type::Float;
        number.f = -static_cast<double>(significand);
        return number;
    }
    number.type = Number::Type::Float;
    number.f = float_value(start, positive, significand, exponent_overflow);
    return number;
}

double Cursor::float_value(std::size_t start, bool positive, std::uint64_t significand,
                           bool exponent_overflow) {
    if (exponent_overflow) return positive ? 0.0 : -0.0;  // tiny or zero: the value is zero
    const char* first = text_.data() + start;
    const char* last = text_.data() + index_;
    double value = 0;
    // from_chars ignores the locale. The grammar was checked on the way here, so the end it
    // reports adds nothing.
    auto [end, status] = std::from_chars(first, last, value);
    if (status == std::errc::result_out_of_range) {
        // Out of range either way: huge when the first significant digit sits above the
        // units, tiny otherwise.
        const char* p = first + (*first == '-' ? 1 : 0);
        // Estimates the power of ten of the first significant digit, since from_chars gives the
        // same status for too large and too small. "12e400" has two integer digits, 2 + 400 is
        // positive and the number is refused; "1e-400" gives 1 - 400 and becomes zero. Zeros after
        // the point count downwards, so "0.001e400" starts from -2.
        long magnitude = 0;
        bool seen_point = false;
        bool found = false;
        for (; p < last && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                seen_point = true;
                continue;
            }
            if (*p != '0') {
                found = true;
                break;
            }
            if (seen_point) --magnitude;
        }
        if (found && !seen_point) {
            for (; p < last && is_digit(*p); ++p) ++magnitude;
        }
        long exponent = 0;
        const char* e = static_cast<const char*>(std::memchr(first, 'e', last - first));
        if (!e) e = static_cast<const char*>(std::memchr(first, 'E', last - first));
        if (e) {
            const char* q = e + 1;
            bool negative = false;
            if (*q == '+' || *q == '-') negative = *q++ == '-';
            // Stops adding digits once the exponent reaches 100000, so it cannot overflow.
            for (; q < last && exponent < 100000; ++q) exponent = exponent * 10 + (*q - '0');
            if (negative) exponent = -exponent;
        }
        if (significand != 0 && magnitude + exponent > 0) fail(fault::number_out_of_range);
        return positive ? 0.0 : -0.0;
    }
    if (std::isinf(value)) fail(fault::number_out_of_range);
    (void)end;
    return value;
}

std::uint16_t Cursor::decode_hex_escape() {
    // Expects `index_` just after the 'u'. With fewer than four bytes left it moves to the end,
    // and the fault is reported there.
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        fail(fault::eof_string);
    }
    int value = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
        int digit = hex_digit_value(text_[index_ + k]);
        valid = valid && digit >= 0;
        // The mask keeps the negative result for a bad digit out of the shift; `valid` remembers
        // it, and the fault is raised after all four bytes are consumed.
        value = (value << 4) | (digit & 0xF);
    }
    index_ += 4;
    if (!valid) fail(fault::invalid_escape);
    return static_cast<std::uint16_t>(value);
}

void Cursor::parse_unicode_escape() {
    std::uint16_t code = decode_hex_escape();
    // A trailing surrogate cannot come first; a leading one goes on to the pair below.
    if (code >= 0xDC00 && code <= 0xDFFF) fail(fault::lone_surrogate);
    if (code < 0xD800 || code > 0xDBFF) {
        utf8::append(scratch_, code);
        return;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
        if (index_ >= text_.size()) fail(fault::eof_string);
        if (text_[index_++] != expected) fail(fault::unexpected_hex_end);
    }
    std::uint16_t trailing = decode_hex_escape();
    if (trailing < 0xDC00 || trailing > 0xDFFF) fail(fault::lone_surrogate);
    utf8::append(scratch_, 0x10000 + ((static_cast<std::uint32_t>(code - 0xD800) << 10) |
                                      static_cast<std::uint32_t>(trailing - 0xDC00)));
}

// Runs with the backslash consumed and appends the decoded character to `scratch_`, which
// read_string has prepared.
void Cursor::parse_escape() {
    if (index_ >= text_.size()) fail(fault::eof_string);
    char c = text_[index_++];
    switch (c) {
        case '"':
        case '\\':
        case '/':
            scratch_.push_back(c);
            return;
        case 'b':
            scratch_.push_back('\b');
            return;
        case 'f':
            scratch_.push_back('\f');
            return;
        case 'n':
            scratch_.push_back('\n');
            return;
        case 'r':
            scratch_.push_back('\r');
            return;
        case 't':
            scratch_.push_back('\t');
            return;
        case 'u':
            parse_unicode_escape();
            return;
        default:
            fail(fault::invalid_escape);
    }
}

// Without escapes the result is a view into the input; with them it is a view of `scratch_`, which
// the next string with an escape overwrites. A caller that keeps such a text longer must copy it.
std::string_view Cursor::read_string() {
    ++index_;  // the opening quote
    const char* data = text_.data();
    const std::size_t size = text_.size();
    std::size_t start = index_;
    bool copied = false;
    bool high = false;
    for (;;) {
        std::size_t i = index_;
        // Plain runs are the common case: test eight bytes at a time.
        while (i + 8 <= size) {
            std::uint64_t word;
            // memcpy loads the eight bytes at whatever alignment they have.
            std::memcpy(&word, data + i, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ULL;
            constexpr std::uint64_t highs = 0x8080808080808080ULL;
            std::uint64_t quote = word ^ (ones * '"');
            std::uint64_t backslash = word ^ (ones * '\\');
            // XOR turns a sought byte into zero, and (x - 1) & ~x sets the high bit of a zero
            // byte; the third term does so for bytes below 0x20. A borrow may also mark a
            // neighbour of a true match, which does no harm because the byte loop below finds the
            // exact place.
            std::uint64_t stop = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) |
                                 ((word - ones * 0x20) & ~word);
            if (stop & highs) break;
            // Remembers whether a byte outside ASCII was seen, so that plain ASCII strings skip
            // the UTF-8 check at the end.
            high = high || (word & highs) != 0;
            i += 8;
        }
        while (i < size && !string_stops[static_cast<unsigned char>(data[i])]) {
            high = high || (static_cast<unsigned char>(data[i]) & 0x80) != 0;
            ++i;
        }
        index_ = i;
        if (index_ >= size) fail(fault::eof_string);
        char c = data[index_];
        if (c == '"') {
            std::string_view result;
            if (copied) {
                scratch_.append(data + start, index_ - start);
                result = scratch_;
            } else {
                result = text_.substr(start, index_ - start);
            }
            ++index_;
            // The check runs on the whole decoded text. Escapes need none, because surrogates were
            // paired before they were encoded.
            if (high && !utf8::valid(result)) fail(fault::invalid_code_point);
            return result;
        }
        if (c == '\\') {
            if (!copied) {
                // The first escape of this string: drops what an earlier string left behind.
                scratch_.clear();
                copied = true;
            }
            // Copies the plain run before the escape. For a\tb that is "a"; the tab follows from
            // parse_escape, and "b" is added at the closing quote.
            scratch_.append(data + start, index_ - start);
            ++index_;
            parse_escape();
            start = index_;
            continue;
        }
        ++index_;
        fail(fault::control_character);
    }
}

void Cursor::enter() {
    // Counts down before testing, so a limit of 3 allows two open containers and refuses the
    // third. The end functions give the level back.
    if (--remaining_depth_ == 0) fail_peek(fault::recursion_limit);
    ++index_;
}

void Cursor::begin_object() { enter(); }
void Cursor::begin_array() { enter(); }

// Moves to the next key. True leaves `index_` on the key's opening quote; false leaves it on the
// '}', which end_object must still consume. `first` has to be true before the first call and is
// cleared here, so that later members need a comma.
bool Cursor::next_member(bool& first) {
    int c = skip_blanks();
    if (c == '}') return false;
    if (c == ',' && !first) {
        ++index_;
        c = skip_blanks();
    } else if (c >= 0) {
        if (!first) fail_peek(fault::expected_object_comma);
        first = false;
    } else {
        fail_peek(fault::eof_object);
    }
    if (c == '"') return true;
    // Reached after a comma was consumed, as in {"a":1,}.
    if (c == '}') fail_peek(fault::trailing_comma);
    if (c >= 0) fail_peek(fault::key_must_be_string);
    fail_peek(fault::eof_value);
}

void Cursor::expect_colon() {
    int c = skip_blanks();
    if (c == ':') {
        ++index_;
        return;
    }
    fail_peek(c >= 0 ? fault::expected_colon : fault::eof_object);
}

// Consumes the '}' and gives back the level that begin_object took. A caller that stops before the
// last member gets a fault instead.
void Cursor::end_object() {
    int c = skip_blanks();
    if (c == '}') {
        ++index_;
        ++remaining_depth_;
        return;
    }
    if (c == ',') fail_peek(fault::trailing_comma);
    fail_peek(c >= 0 ? fault::trailing_characters : fault::eof_object);
}

// The counterpart of next_member for arrays. True leaves `index_` on the element's first byte,
// whatever it is; the read that follows judges it.
bool Cursor::next_element(bool& first) {
    int c = skip_blanks();
    if (c == ']') return false;
    if (c == ',' && !first) {
        ++index_;
        c = skip_blanks();
    } else if (c >= 0) {
        if (!first) fail_peek(fault::expected_list_comma);
        first = false;
    } else {
        fail_peek(fault::eof_list);
    }
    if (c == ']') fail_peek(fault::trailing_comma);
    if (c >= 0) return true;
    fail_peek(fault::eof_value);
}

void Cursor::end_array() {
    int c = skip_blanks();
    if (c == ']') {
        ++index_;
        ++remaining_depth_;
        return;
    }
    if (c == ',') {
        ++index_;
        // Looks behind the comma to name the fault: after two elements, [1,2,] has a trailing
        // comma and [1,2,3] has trailing characters.
        fail_peek(skip_blanks() == ']' ? fault::trailing_comma : fault::trailing_characters);
    }
    fail_peek(c >= 0 ? fault::trailing_characters : fault::eof_list);
}

// Steps over the '}' if it comes next. Unlike end_object it raises no fault of its own and leaves
// `remaining_depth_` alone.
void Cursor::settle_object() {
    if (skip_blanks() == '}') ++index_;
}

void Cursor::settle_array() {
    int c = skip_blanks();
    if (c == ']') {
        ++index_;
    } else if (c == ',') {
        ++index_;
        skip_blanks();
    }
}

void Cursor::finish() {
    if (skip_blanks() >= 0) fail_peek(fault::trailing_characters);
}

void Cursor::skip_escape() {
    if (index_ >= text_.size()) fail(fault::eof_string);
    switch (text_[index_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return;
        case 'u':
            decode_hex_escape();
            return;
        default:
            fail(fault::invalid_escape);
    }
}

// Finds the closing quote with the same stop table as read_string, but builds no text and does not
// check UTF-8.
void Cursor::skip_string() {
    ++index_;
    for (;;) {
        while (index_ < text_.size() && !string_stops[static_cast<unsigned char>(text_[index_])]) {
            ++index_;
        }
        if (index_ >= text_.size()) fail(fault::eof_string);
        char c = text_[index_];
        if (c == '"') {
            ++index_;
            return;
        }
        if (c != '\\') fail(fault::control_character);
        ++index_;
        skip_escape();
    }
}

// Follows the grammar of read_number without computing a value, so 1e999 can be skipped although
// reading it would be out of range.
void Cursor::skip_number() {
    auto peek = [&]() -> int {
        return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : 0;
    };
    if (peek() == '-') ++index_;
    int first = peek();
    if (first == 0) fail(fault::invalid_number);
    ++index_;
    if (first == '0') {
        if (is_digit(peek())) fail_peek(fault::invalid_number);
    } else if (is_digit(first)) {
        while (is_digit(peek())) ++index_;
    } else {
        fail(fault::invalid_number);
    }
    if (peek() == '.') {
        ++index_;
        if (!is_digit(peek())) fail_peek(fault::invalid_number);
        while (is_digit(peek())) ++index_;
    }
    if (peek() == 'e' || peek() == 'E') {
        ++index_;
        if (peek() == '+' || peek() == '-') ++index_;
        int next = peek();
        // Moves past the wrong byte before the fault, but not past the end of the text.
        if (next != 0) ++index_;
        if (!is_digit(next)) fail(fault::invalid_number);
        while (is_digit(peek())) ++index_;
    }
}

void Cursor::skip_value() {
    // Iterative, with the open brackets kept in `frames_`, so that skipping never recurses.
    frames_.clear();
    const std::size_t base = 0;
    // The caller's depth, restored when the outermost bracket closes.
    const std::size_t depth_before = remaining_depth_;
    for (;;) {
        int c = skip_blanks();
        bool opened = false;
        switch (c) {
            case -1:
                fail_peek(fault::eof_value);
            case 'n':
                read_null();
                break;
            case 't':
            case 'f':
                read_bool();
                break;
            case '"':
                skip_string();
                break;
            case '[':
            case '{':
                enter();
                frames_.push_back(static_cast<char>(c));
                opened = true;
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    skip_number();
                    break;
                }
                fail_peek(fault::expected_value);
        }
        // A scalar with no bracket open was the whole value.
        if (!opened && frames_.size() == base) return;
        // Close as many brackets as end here, then move to the next value.
        bool accept_comma = !opened;
        for (;;) {
            char frame = frames_.back();
            int next = skip_blanks();
            // A comma counts only after a finished value. In "[,1]" it is left unread, and the
            // switch above refuses it as the start of a value.
            if (next == ',' && accept_comma) {
                ++index_;
                break;
            }
            // The bracket must match the innermost open one, so "[1}" does not close.
            if ((next == ']' && frame == '[') || (next == '}' && frame == '{')) {
                ++index_;
                ++remaining_depth_;
                frames_.pop_back();
                if (frames_.size() == base) {
                    remaining_depth_ = depth_before;
                    return;
                }
                // A closed container is itself a finished value, so a comma may follow it. In
                // [1,{"a":2}] the '}' pops one frame, and the loop goes on to the ']'.
                accept_comma = true;
                continue;
            }
            if (next < 0) fail_peek(frame == '[' ? fault::eof_list : fault::eof_object);
            if (accept_comma) {
                fail_peek(frame == '[' ? fault::expected_list_comma : fault::expected_object_comma);
            }
            break;
        }
        // In an object, the key and colon are passed here, so that the outer loop sees only
        // values. After a comma this also refuses {"a":1,} since '}' is not a quote.
        if (frames_.back() == '{') {
            int next = skip_blanks();
            if (next < 0) fail_peek(fault::eof_object);
            if (next != '"') fail_peek(fault::key_must_be_string);
            skip_string();
            expect_colon();
        }
    }
}

}  // namespace quoravin::models::json
