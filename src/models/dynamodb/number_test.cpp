/*
 * Checks Number through its public functions, first with tables of chosen edge cases and then with
 * random operands compared against 128-bit integer arithmetic. Most expectations are texts:
 * outcome turns a result into its rendering or its error name, so success and failure share one
 * table. The random test builds its expected values with parse and render, so it relies on the
 * behaviour that the parsing table pins down.
 */
#include "models/dynamodb/number.hpp"

#include <random>

#include <gtest/gtest.h>

namespace quoravin::models::dynamodb::number {
namespace {

// The rendered number, or the error's name.
std::string outcome(const NumberResult& result) {
    if (const auto* error = std::get_if<NumberError>(&result)) return std::string(name(*error));
    return std::get<Number>(result).render();
}

// A failed parse is recorded without stopping the test, and zero stands in for the number so that
// the caller can go on.
Number parsed(std::string_view text) {
    auto result = Number::parse(text);
    EXPECT_TRUE(std::holds_alternative<Number>(result)) << text << ": " << outcome(result);
    return std::holds_alternative<Number>(result) ? std::get<Number>(result) : Number{};
}

TEST(DynamoNumber, ParsesAndRenders) {
    const std::string thirty_eight_nines(38, '9');
    const std::string one_hundred_zeros = "1" + std::string(100, '0');
    // Several rows sit on either side of a limit. A 1, 36 zeros and a 1 make 38 significant digits
    // and pass, while one more inner zero is TooPrecise; 1 followed by 100 zeros has a single
    // significant digit. Exponent text beyond 32 bits is NotNumeric, whereas 1e2147483647 is well
    // formed and overflows.
    const std::pair<std::string, std::string> cases[] = {
        {"0", "0"}, {"-0", "0"}, {"+0", "0"}, {"0.000", "0"}, {"0e500", "0"}, {"000", "0"},
        {"-0e-99999", "0"},
        {"1.50", "1.5"}, {"15E-1", "1.5"}, {"+001.5", "1.5"}, {".5", "0.5"}, {"5.", "5"},
        {"-5e-1", "-0.5"}, {"1500", "1500"}, {"15e2", "1500"}, {"12.34", "12.34"},
        {"0.0012", "0.0012"}, {"12e-4", "0.0012"}, {"1e0000000002", "100"}, {"1E+2", "100"},
        {"1" + std::string(36, '0') + "1", "1" + std::string(36, '0') + "1"},
        {"1" + std::string(37, '0') + "1", "TooPrecise"},
        {one_hundred_zeros, one_hundred_zeros},
        {"9." + thirty_eight_nines.substr(1) + "E+125", thirty_eight_nines + std::string(88, '0')},
        {"1E126", "Overflow"}, {"10E125", "Overflow"}, {"1E-130", "0." + std::string(129, '0') + "1"},
        {"9E-131", "Underflow"}, {"0.1E-129", "0." + std::string(129, '0') + "1"},
        {"1e2147483647", "Overflow"}, {"1e2147483648", "NotNumeric"},
        {"1e-2147483648", "Underflow"}, {"1e-2147483649", "NotNumeric"},
        {"", "NotNumeric"}, {" 1", "NotNumeric"}, {"1 ", "NotNumeric"}, {"1e", "NotNumeric"},
        {"e5", "NotNumeric"}, {"1e+", "NotNumeric"}, {"1.2.3", "NotNumeric"}, {"--1", "NotNumeric"},
        {"+-1", "NotNumeric"}, {"0x10", "NotNumeric"}, {"NaN", "NotNumeric"},
        {"Infinity", "NotNumeric"}, {".", "NotNumeric"}, {"-", "NotNumeric"}, {"1e5.5", "NotNumeric"},
        {"\xd9\xa1", "NotNumeric"}, {"1_000", "NotNumeric"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(outcome(Number::parse(text)), expected) << text;
    }
}

TEST(DynamoNumber, ZeroIsOneCanonicalValue) {
    for (std::string_view text : {"-0", "+0", "0.000", "0e500", "000", "-0.0e-7"}) {
        const Number zero = parsed(text);
        EXPECT_TRUE(zero.is_zero()) << text;
        EXPECT_FALSE(zero.negative()) << text;
        // The written exponent must vanish too, because equality compares that field even for
        // zero.
        EXPECT_EQ(zero.exponent(), 0) << text;
        EXPECT_EQ(zero, Number{}) << text;
    }
    EXPECT_EQ(parsed("1"), parsed("1.00"));
    EXPECT_EQ(parsed("1"), parsed("10E-1"));
    EXPECT_EQ(parsed("1500").digits(), "15");
    EXPECT_EQ(parsed("1500").exponent(), 2);
}

TEST(DynamoNumber, CheckedTextMakesCanonicalForm) {
    EXPECT_EQ(outcome(Number::checked_text(true, "000120", -2)), "-1.2");
    EXPECT_EQ(outcome(Number::checked_text(true, "000", 7)), "0");
    // The text has 41 digits but one is significant, so length alone must not make it TooPrecise.
    EXPECT_EQ(outcome(Number::checked_text(false, "1" + std::string(40, '0'), 0)),
              "1" + std::string(40, '0'));
    // The extreme exponents check that the range test itself does not wrap around.
    EXPECT_EQ(outcome(Number::checked_text(false, "1", INT64_MAX)), "Overflow");
    EXPECT_EQ(outcome(Number::checked_text(false, "1", INT64_MIN)), "Underflow");
    EXPECT_EQ(outcome(Number::checked_text(false, std::string(39, '7'), 0)), "TooPrecise");
    EXPECT_EQ(Number::count(0).render(), "0");
    EXPECT_EQ(Number::count(1200).render(), "1200");
    EXPECT_EQ(Number::count(UINT64_MAX).render(), "18446744073709551615");
}

TEST(DynamoNumber, AddsExactly) {
    // The Overflow row adds one unit in the last of 38 places, so the carry runs through every
    // nine and moves the leading digit to place 126. The rows with 3 and 10 cover both signs with
    // the larger magnitude on either side.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"0.1", "0.2", "0.3"}, {"5", "-5", "0"}, {"-3", "10", "7"}, {"10", "-3", "7"},
        {"-10", "3", "-7"}, {"0", "-2.5", "-2.5"}, {"-2.5", "0", "-2.5"}, {"999", "1", "1000"},
        {"1E30", "1E-10", "TooPrecise"}, {"1E30", "1", "1000000000000000000000000000001"},
        {"9.9999999999999999999999999999999999999E+125", "1E+88", "Overflow"},
        {"1E-130", "-1E-130", "0"}, {"0.11", "-0.1", "0.01"},
        {"1E-130", "0.1E-129", "0." + std::string(129, '0') + "2"},
    };
    for (const auto& [left, right, expected] : cases) {
        EXPECT_EQ(outcome(Number::plus(parsed(left), parsed(right))), expected)
            << left << " + " << right;
    }
}

TEST(DynamoNumber, OrdersNumerically) {
    const std::vector<std::string> ascending = {"-1E125", "-10", "-9.5", "-0.0001", "0",
                                                "1E-130", "0.0001", "1", "1.01", "10", "1E125"};
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            // The list is strictly ascending, so comparing the indices gives the expected order
            // for each pair, in both directions and for equal elements.
            EXPECT_EQ(parsed(ascending[i]) <=> parsed(ascending[j]), i <=> j)
                << ascending[i] << " vs " << ascending[j];
        }
    }
}

// Scaled to a common exponent of -10, operands of up to 17 digits with exponents -10 to 10 fit
// a 128-bit integer, sums included: an independent reference for plus and the order.
std::string int128_text(__int128 value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    // Negating as unsigned is defined for every input, including the lowest 128-bit value, which
    // has no positive signed counterpart.
    unsigned __int128 rest = negative ? -static_cast<unsigned __int128>(value) : value;
    std::string out;
    for (; rest != 0; rest /= 10) out.insert(out.begin(), static_cast<char>('0' + int(rest % 10)));
    return negative ? "-" + out : out;
}

TEST(DynamoNumber, AdditionAndOrderAgreeWithBigIntegers) {
    // The fixed seed gives the same operands in each run, so a failure can be repeated.
    std::mt19937_64 random(20261217);
    auto make = [&](__int128& scaled) {
        const int digits = 1 + static_cast<int>(random() % 17);
        std::uint64_t mantissa = random() % 100'000'000'000'000'000ULL;
        // Dropping low digits leaves at most `digits` of them, so short and long operands both
        // occur: for digits = 3 there are 14 divisions and the result is below 1000. It can be
        // zero, which with a minus sign also exercises "-0" texts.
        for (int i = digits; i < 17; ++i) mantissa /= 10;
        const int exponent = static_cast<int>(random() % 21) - 10;
        const bool negative = random() % 2 == 0;
        scaled = mantissa;
        // Scaled holds the value times 10^10, which is whole because the exponent is at least -10.
        // It stays below 10^17 × 10^20 = 10^37.
        for (int i = 0; i < exponent + 10; ++i) scaled *= 10;
        if (negative) scaled = -scaled;
        return (negative ? "-" : "") + std::to_string(mantissa) + "e" + std::to_string(exponent);
    };
    for (int round = 0; round < 20000; ++round) {
        __int128 a = 0, b = 0;
        const std::string left = make(a), right = make(b);
        const Number x = parsed(left), y = parsed(right);
        ASSERT_EQ(x <=> y, a <=> b) << left << " vs " << right;
        ASSERT_EQ(x == y, a == b) << left << " vs " << right;
        // The suffix "e-10" undoes the scaling. A sum or difference is below 2 × 10^37 in
        // magnitude, thus at most 38 digits, so the exact result is never TooPrecise.
        const Number expected = parsed(int128_text(a + b) + "e-10");
        ASSERT_EQ(outcome(Number::plus(x, y)), expected.render()) << left << " + " << right;
        // Subtraction is tested as adding the negated operand, so each pair is added with like
        // signs and with unlike signs.
        ASSERT_EQ(outcome(Number::plus(x, y.negated())), parsed(int128_text(a - b) + "e-10").render())
            << left << " - " << right;
    }
}

}  // namespace
}  // namespace quoravin::models::dynamodb::number
