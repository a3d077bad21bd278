/*
 * Parses, normalises, adds, orders and prints exact decimals held as a sign, significant digits
 * and a power of ten. Parsing, counting and non-zero addition build a raw digit run and pass it to
 * canonical, which strips outer zeros and checks the limits; checked_text then stores the digits.
 * Equality, ordering and rendering rely on that stripped form and do no normalising of their own,
 * so a new way of making a Number must go through the same two functions.
 */
#include "models/dynamodb/number.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace quoravin::models::dynamodb::number {

namespace {

// Limits on the power of ten of the first significant digit, not on the stored exponent: 10E125
// has its leading digit at place 126 and overflows, though the exponent written is 125.
constexpr std::int64_t max_scientific = 125;
constexpr std::int64_t min_scientific = -130;

// True for empty text as well, so callers that need at least one digit check for that separately.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digit text of the canonical steps, read as the concatenation of two views so that parsing
// need not join the integer and fraction parts.
struct Digits {
    // Both views point into the caller's characters, so a Digits must not outlive the text or
    // buffer it was made from.
    std::string_view first;
    std::string_view second;

    std::size_t size() const { return first.size() + second.size(); }
    char operator[](std::size_t i) const {
        return i < first.size() ? first[i] : second[i - first.size()];
    }
};

// The exponent text after "e": an optional sign and one or more digits, within 32 bits.
bool parse_exponent(std::string_view text, std::int64_t& out) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !all_digits(text)) return false;
    std::int64_t value = 0;
    // The negative side reaches one further, as in a 32-bit signed integer. Testing after each
    // digit keeps value far below the 64-bit limit however long the text is, while leading zeros
    // cost nothing: "0000000002" is 2.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    for (char c : text) {
        value = value * 10 + (c - '0');
        if (value > limit) return false;
    }
    out = negative ? -value : value;
    return true;
}

}  // namespace

std::string_view name(NumberError error) {
    switch (error) {
        case NumberError::NotNumeric: return "NotNumeric";
        case NumberError::TooPrecise: return "TooPrecise";
        case NumberError::Overflow: return "Overflow";
        case NumberError::Underflow: return "Underflow";
    }
    return "NotNumeric";
}

namespace {

// Worked example: "000120" with exponent -2 has lead 3 and trail 4, so kept is 2 ("12"). The
// leading digit stands at place 6 - 3 - 1 - 2 = 0 and the adjusted exponent is 0 - 2 + 1 = -1,
// giving 12 × 10^-1 = 1.2.
NumberResult canonical(bool negative, Digits digits, std::int64_t exponent) {
    std::size_t total = digits.size();
    std::size_t lead = 0;
    while (lead < total && digits[lead] == '0') ++lead;
    // Zero is decided before any limit, so "0e500" is zero and not an overflow, and the sign is
    // dropped so that "-0" equals "0". It also guarantees a non-zero digit for the backward scan
    // below to stop at.
    if (lead == total) return Number{};
    std::size_t trail = total - 1;
    while (digits[trail] == '0') --trail;
    const std::size_t kept = trail - lead + 1;
    // Precision is judged before range, so a value that breaks both limits reports TooPrecise.
    if (kept > Number::max_digits) return NumberError::TooPrecise;
    // Wide arithmetic: checked_text takes any 64-bit exponent and digit texts of any length.
    const __int128 scientific =
        static_cast<__int128>(total - lead) - 1 + static_cast<__int128>(exponent);
    if (scientific > max_scientific) return NumberError::Overflow;
    if (scientific < min_scientific) return NumberError::Underflow;
    char buffer[Number::max_digits];
    for (std::size_t i = 0; i < kept; ++i) buffer[i] = digits[lead + i];
    const auto adjusted = static_cast<std::int64_t>(scientific - static_cast<__int128>(kept) + 1);
    // The digits now start and end with a non-zero digit and number at most 38, so checked_text
    // stores them directly and does not call back here.
    return Number::checked_text(negative, std::string_view(buffer, kept), adjusted);
}

}  // namespace

NumberResult Number::checked_text(bool negative, std::string_view digits, std::int64_t exponent) {
    // Already canonical digits (no leading or trailing zero, at most 38) are stored directly;
    // everything else goes through the canonical steps first.
    if (digits.empty() || digits.size() > max_digits || digits.front() == '0' ||
        digits.back() == '0' || !all_digits(digits)) {
        // canonical does not look at the characters, so anything but digits has to be refused
        // first. Empty text passes this test and becomes zero.
        if (!all_digits(digits)) return NumberError::NotNumeric;
        return canonical(negative, Digits{digits, {}}, exponent);
    }
    const __int128 scientific =
        static_cast<__int128>(digits.size()) - 1 + static_cast<__int128>(exponent);
    if (scientific > max_scientific) return NumberError::Overflow;
    if (scientific < min_scientific) return NumberError::Underflow;
    Number number;
    // Unused places of digits_ keep their zero bytes; length_ alone marks where the digits end,
    // and there is no terminator.
    std::memcpy(number.digits_.data(), digits.data(), digits.size());
    number.length_ = static_cast<std::uint8_t>(digits.size());
    number.exponent_ = exponent;
    number.negative_ = negative;
    return number;
}

NumberResult Number::parse(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::string_view mantissa = text;
    std::int64_t exponent = 0;
    if (auto e = text.find_first_of("eE"); e != std::string_view::npos) {
        mantissa = text.substr(0, e);
        // An "e" commits the text to having an exponent, so "1e" and "1e+" are refused instead of
        // being read as 1.
        if (!parse_exponent(text.substr(e + 1), exponent)) return NumberError::NotNumeric;
    }
    std::string_view integer = mantissa;
    std::string_view fraction;
    if (auto point = mantissa.find('.'); point != std::string_view::npos) {
        integer = mantissa.substr(0, point);
        fraction = mantissa.substr(point + 1);
    }
    if (!all_digits(integer) || !all_digits(fraction)) return NumberError::NotNumeric;
    // Either side of the point may be empty, as in "5." and ".5", but not both; this also refuses
    // "", "-" and "e5".
    if (integer.empty() && fraction.empty()) return NumberError::NotNumeric;
    // Reading the fraction as further integer digits moves the point right: "12.34" becomes digits
    // 1234 with exponent -2. The exponent fits 32 bits, so the subtraction cannot overflow.
    exponent -= static_cast<std::int64_t>(fraction.size());
    return canonical(negative, Digits{integer, fraction}, exponent);
}

Number Number::count(std::uint64_t value) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    auto result = canonical(false, Digits{std::string_view(buffer, end - buffer), {}}, 0);
    // A count has at most 20 digits.
    return std::get<Number>(result);
}

std::string Number::render() const {
    if (is_zero()) return "0";
    std::string out;
    if (negative_) out.push_back('-');
    const auto length = static_cast<std::int64_t>(length_);
    if (exponent_ >= 0) {
        out.append(digits());
        out.append(static_cast<std::size_t>(exponent_), '0');
    } else if (const std::int64_t p = length + exponent_; p > 0) {
        out.append(digits().substr(0, static_cast<std::size_t>(p)));
        out.push_back('.');
        out.append(digits().substr(static_cast<std::size_t>(p)));
    } else {
        out.append("0.");
        out.append(static_cast<std::size_t>(-p), '0');
        out.append(digits());
    }
    return out;
}

Number Number::negated() const {
    Number copy = *this;
    // Zero must stay non-negative, since equality compares the sign field.
    if (!is_zero()) copy.negative_ = !negative_;
    return copy;
}

bool operator==(const Number& left, const Number& right) {
    return left.length_ == right.length_ && left.exponent_ == right.exponent_ &&
           left.negative_ == right.negative_ && left.digits() == right.digits();
}

namespace {

// Magnitude order of two non-zero canonical numbers.
std::strong_ordering compare_magnitude(const Number& left, const Number& right) {
    // Position is one more than the place of the leading digit, so the larger position wins
    // whatever the digits are: 10 (position 2) beats 9.5 (position 1).
    const __int128 left_position =
        static_cast<__int128>(left.digits().size()) + left.exponent();
    const __int128 right_position =
        static_cast<__int128>(right.digits().size()) + right.exponent();
    if (left_position != right_position) {
        return left_position < right_position ? std::strong_ordering::less
                                              : std::strong_ordering::greater;
    }
    // With leading digits aligned, text order is numeric order: "15" sorts before "2" as 1.5 is
    // below 2. A prefix is smaller because the longer text ends in a non-zero digit, as with 1 and
    // 1.01.
    const int c = left.digits().compare(right.digits());
    return c < 0 ? std::strong_ordering::less
                 : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

std::strong_ordering operator<=>(const Number& left, const Number& right) {
    if (left.negative() != right.negative()) {
        return left.negative() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (left.is_zero() || right.is_zero()) {
        if (left.is_zero() && right.is_zero()) return std::strong_ordering::equal;
        // Both non-negative here: zero is the smaller.
        return left.is_zero() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    const auto magnitude = compare_magnitude(left, right);
    if (!left.negative()) return magnitude;
    // Among negatives the larger magnitude is the smaller number, so the result is reversed.
    return 0 <=> magnitude;
}

NumberResult Number::plus(const Number& left, const Number& right) {
    if (left.is_zero()) return right;
    if (right.is_zero()) return left;
    // Both operands are canonical, so their exponents lie within 38 + 256 places of each other
    // and the aligned sum fits a small fixed buffer.
    constexpr std::size_t capacity = 400;
    // Both operands are lined up on the smaller exponent. For 0.11 + -0.1 the base is -2 and the
    // shifts are 0 and 1, so 11 - 10 leaves "001", which canonical turns into 0.01.
    const std::int64_t base = std::min(left.exponent_, right.exponent_);
    const auto left_shift = static_cast<std::size_t>(left.exponent_ - base);
    const auto right_shift = static_cast<std::size_t>(right.exponent_ - base);
    // The extra place takes a final carry, as in 999 + 1.
    const std::size_t width =
        std::max(left.length_ + left_shift, right.length_ + right_shift) + 1;
    if (width > capacity) return NumberError::TooPrecise;  // cannot happen for canonical operands
    // Place 0 is the least significant; places below the shift or above the top digit read as
    // zero.
    auto digit_at = [](const Number& n, std::size_t shift, std::size_t place) -> int {
        if (place < shift) return 0;
        const std::size_t index = place - shift;
        if (index >= n.length_) return 0;
        return n.digits_[n.length_ - 1 - index] - '0';
    };
    char result[capacity];  // most significant first
    bool negative = left.negative_;
    if (left.negative_ == right.negative_) {
        int carry = 0;
        for (std::size_t place = 0; place < width; ++place) {
            const int sum = digit_at(left, left_shift, place) +
                            digit_at(right, right_shift, place) + carry;
            result[width - 1 - place] = static_cast<char>('0' + sum % 10);
            carry = sum / 10;
        }
    } else {
        const auto magnitude = compare_magnitude(left, right);
        if (magnitude == 0) return Number{};
        // Taking the smaller magnitude from the larger leaves no borrow at the end, and the result
        // takes the sign of the larger.
        const bool left_larger = magnitude > 0;
        const Number& larger = left_larger ? left : right;
        const Number& smaller = left_larger ? right : left;
        const std::size_t larger_shift = left_larger ? left_shift : right_shift;
        const std::size_t smaller_shift = left_larger ? right_shift : left_shift;
        negative = larger.negative_;
        int borrow = 0;
        for (std::size_t place = 0; place < width; ++place) {
            int difference = digit_at(larger, larger_shift, place) -
                             digit_at(smaller, smaller_shift, place) - borrow;
            borrow = difference < 0 ? 1 : 0;
            if (difference < 0) difference += 10;
            result[width - 1 - place] = static_cast<char>('0' + difference);
        }
    }
    // Limits apply to the sum and not to the alignment: 1E30 + 1 needs 31 digits and is kept,
    // while 1E30 + 1E-10 needs 41 and is TooPrecise.
    return canonical(negative, Digits{std::string_view(result, width), {}}, base);
}

}  // namespace quoravin::models::dynamodb::number
