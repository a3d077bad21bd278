// Number: the exact decimal number of DynamoDB's N type, at most 38 significant digits, held in
// one canonical form so that field-wise equality is numeric equality. Never passes through binary
// floating point and allocates nothing. A plain value: copies freely, safe to share read-only.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quoravin::models::dynamodb::number {

// Why a text or a sum is not a Number, in declaration order.
enum class NumberError { NotNumeric, TooPrecise, Overflow, Underflow };

// "NotNumeric", "TooPrecise", "Overflow" or "Underflow".
std::string_view name(NumberError error);

class Number;

// A Number or the reason there is none.
using NumberResult = std::variant<Number, NumberError>;

class Number {
public:
    static constexpr std::size_t max_digits = 38;

    // Zero.
    Number() = default;

    // Parses the text exactly as given (no trimming): an optional sign, digits with an optional
    // point, an optional exponent that fits 32 bits. Everything else is NotNumeric.
    static NumberResult parse(std::string_view text);
    // The canonical number of sign × digits × 10^exponent; `digits` holds ASCII digits only
    // (any count, leading and trailing zeros allowed).
    static NumberResult checked_text(bool negative, std::string_view digits, std::int64_t exponent);
    // The number of a count; never fails.
    static Number count(std::uint64_t value);
    // The exact sum, or TooPrecise, Overflow or Underflow; never rounds.
    static NumberResult plus(const Number& left, const Number& right);

    // Plain decimal text: no exponent, no "+", no trailing zeros after a point; zero is "0".
    std::string render() const;

    // The same magnitude with the sign flipped; zero stays zero.
    Number negated() const;

    bool is_zero() const { return length_ == 0; }
    bool negative() const { return negative_; }
    // The significant digits, without leading or trailing zeros; empty for zero.
    std::string_view digits() const { return {digits_.data(), length_}; }
    std::int64_t exponent() const { return exponent_; }

    friend bool operator==(const Number& left, const Number& right);
    // Numeric order.
    friend std::strong_ordering operator<=>(const Number& left, const Number& right);

private:
    std::array<char, max_digits> digits_{};
    std::uint8_t length_ = 0;
    bool negative_ = false;
    std::int64_t exponent_ = 0;
};

}  // namespace quoravin::models::dynamodb::number

namespace quoravin::models::dynamodb {
using number::Number;
using number::NumberError;
}  // namespace quoravin::models::dynamodb
