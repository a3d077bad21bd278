/*
 * Gives typed access to a JSON request body and turns each type mismatch into a
 * SerializationException worded for the expected type. parse puts the document into shared,
 * constant storage, and a DynamoInput points at one object inside it. Every named read goes
 * through find, which makes a null member equal to a missing one; the reader then checks the kind
 * and converts. Lists and maps are read whole or not at all, as the first bad element throws. The
 * raw pointers from map and maps point into the document, so they must not outlive it.
 */
#include "routes/dynamodb/decode/input.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "models/dynamodb/number.hpp"
#include "models/json/reader.hpp"

namespace quoravin::routes::dynamodb::decode::input {

namespace {

using nlohmann::json;

// Put before the class name a caller passes, so "Replica" is reported as
// com.amazonaws.dynamodb.v20120810.Replica.
constexpr std::string_view structure_prefix = "com.amazonaws.dynamodb.v20120810.";
constexpr std::string_view start_of_structure = "Start of structure or map found where not expected";
constexpr std::string_view start_of_list = "Start of list found where not expected";
constexpr std::string_view unexpected_field = "Unexpected field type";
constexpr std::string_view unexpected_value = "Unexpected value type in payload";

// Gives a default DynamoInput something valid to point at without an owner. The static lives until
// the program ends and its initialisation is thread-safe.
const json& empty_object() {
    static const json empty = json::object();
    return empty;
}

// The token AWS's deserializer names for a scalar of the wrong kind.
std::string_view token(const json& value) {
    // Meant for scalars; callers sort out arrays and objects first. The integer test also holds
    // for unsigned values. Null falls through to STRING_VALUE, which is what a null inside a list
    // of strings is reported as.
    if (value.is_boolean()) return value.get<bool>() ? "TRUE_VALUE" : "FALSE_VALUE";
    if (value.is_number_integer()) return "NUMBER_VALUE";
    if (value.is_number_float()) return "DECIMAL_VALUE";
    return "STRING_VALUE";
}

AwsError not_convertible(const json& value, std::string_view class_name) {
    return serialization(fmt::format("{} cannot be converted to {}", token(value), class_name));
}

AwsError unrecognized_structure(std::string_view class_name) {
    return serialization(
        fmt::format("Unrecognized collection type class {}{}", structure_prefix, class_name));
}

// Whole milliseconds of the shortest decimal text of `seconds`, half away from zero; nothing
// when the magnitude is beyond every representable date.
std::optional<std::int64_t> milliseconds_of(double seconds) {
    // Any magnitude above this is past year 262143 whatever the rounding.
    if (std::fabs(seconds) > 1e15) return std::nullopt;
    // Far below half a millisecond, so the result is 0 anyway; returning early also keeps extreme
    // negative exponents out of the steps below.
    if (std::fabs(seconds) < 1e-10) return 0;
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double.
    // Rounding therefore works on the decimal digits, such as 1.0005, and not on the binary value
    // next to them.
    auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds).ptr;
    auto parsed = models::dynamodb::Number::parse(std::string_view(buffer, end - buffer));
    const auto* number = std::get_if<models::dynamodb::Number>(&parsed);
    if (number == nullptr) return 0;  // cannot happen within the bounds above
    const std::string_view digits = number->digits();
    const std::int64_t exponent = number->exponent() + 3;  // seconds to milliseconds
    const auto length = static_cast<std::int64_t>(digits.size());
    std::int64_t whole = 0;
    // Number of digits left of the decimal point once the value is in milliseconds. For 1.0005 the
    // digits are 10005 with exponent -4, which becomes -1, so 4 digits are whole and give 1000.
    const std::int64_t whole_digits = std::min(length, length + exponent);
    for (std::int64_t i = 0; i < whole_digits; ++i) whole = whole * 10 + (digits[i] - '0');
    // Only for a positive exponent, where all digits are whole and zeros are missing. The bound of
    // 1e15 seconds keeps the result within 1e18, which fits 64 bits.
    for (std::int64_t i = 0; i < exponent; ++i) whole *= 10;
    // The first dropped digit decides: for 1.0005 it is 5, so 1000 becomes 1001. For 0.0005 the
    // count is 0 and digit 0 rounds up to 1. A negative count means a zero stands before the first
    // digit, so nothing is rounded and the index stays in range.
    if (whole_digits >= 0 && whole_digits < length && digits[whole_digits] >= '5') ++whole;
    // The sign is applied after rounding the magnitude, which gives half away from zero: -1.0005
    // becomes -1001.
    return number->negative() ? -whole : whole;
}

// Days from 1970-01-01 to the first day of the year (proleptic Gregorian).
std::int64_t days_to_year(std::int64_t year) {
    // Counts the days of all years before `year`, leap days by the 4, 100 and 400 rule, then
    // subtracts the same count for 1970. So 1970 gives 0 and 1971 gives 365.
    const std::int64_t y = year - 1;
    // C++ division truncates toward zero, which would miscount leap days for years before 1: -1 /
    // 4 is 0, but the floor needed here is -1.
    auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    const std::int64_t days_before = 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
    constexpr std::int64_t days_before_1970 = 365 * 1969 + 1969 / 4 - 1969 / 100 + 1969 / 400;
    return days_before - days_before_1970;
}

}  // namespace

models::date_time::Instant instant_of(Timestamp stamp) {
    using models::date_time::Instant;
    // Largest millisecond count that can be multiplied to nanoseconds in 64 bits, 9223372036854,
    // which falls in the year 2262. A Timestamp reaches much further, so later and earlier ones
    // are clamped to the ends of Instant instead of overflowing.
    constexpr auto most = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    const auto millis = stamp.time_since_epoch().count();
    if (millis > most) return Instant::max();
    if (millis < -most) return Instant::min();
    return Instant(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(millis)));
}

AwsError serialization(std::string message) {
    return AwsError("SerializationException", std::move(message), 400);
}

AwsError structural(const json& value, std::string_view class_name) {
    // Call only with an array or an object: whatever is not an array gets the text for a
    // structure.
    if (value.is_array()) {
        return serialization(fmt::format("Unrecognized collection type class java.lang.{}", class_name));
    }
    return serialization(std::string(start_of_structure));
}

std::string string(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array() || value.is_object()) throw structural(value, "String");
    // Numbers and booleans are not turned into text; 5 gives "NUMBER_VALUE cannot be converted to
    // String".
    throw not_convertible(value, "String");
}

bool boolean(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_array() || value.is_object()) throw structural(value, "Boolean");
    // Numbers are refused although the texts "1" and "0" are accepted below.
    if (!value.is_string()) throw not_convertible(value, "Boolean");
    std::string text = value.get<std::string>();
    // Folds ASCII letters only, independent of the locale, so "yes", "Yes" and "YES" all read as
    // true.
    for (auto& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (text == "1" || text == "YES" || text == "TRUE") return true;
    if (text == "0" || text == "NO" || text == "FALSE") return false;
    throw serialization("Unexpected token received from parser");
}

DynamoInput::DynamoInput() : object_(&empty_object()) {}

DynamoInput DynamoInput::parse(std::string_view body) {
    // An empty body reads like an empty object, so required members are then reported as missing
    // rather than the body as malformed.
    if (body.empty()) return DynamoInput();
    json value;
    try {
        value = models::json::parse(body, {.max_depth = max_depth});
    } catch (const models::json::SyntaxError&) {
        throw serialization("Malformed JSON request body");
    }
    // Any root that is not an object gets the list text, scalars included.
    if (!value.is_object()) throw serialization(std::string(start_of_list));
    auto owner = std::make_shared<const json>(std::move(value));
    // Taken before the owner is moved, since the order in which arguments are evaluated is not
    // fixed. Moving the shared pointer leaves the document where it is, so the address stays
    // valid.
    const json* object = owner.get();
    return DynamoInput(std::move(owner), object);
}

const json* DynamoInput::find(std::string_view name) const {
    auto it = object_->find(name);
    // A null member is treated as missing here, once for all readers built on find; they need no
    // null check of their own.
    if (it == object_->end() || it->is_null()) return nullptr;
    return &*it;
}

bool DynamoInput::has(std::string_view name) const { return find(name) != nullptr; }

std::optional<std::string> DynamoInput::text(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) return std::nullopt;
    return string(*value);
}

std::optional<std::int64_t> DynamoInput::long_integer(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) return std::nullopt;
    if (value->is_array() || value->is_object()) throw structural(*value, "Long");
    // Tested before the general integer case, which is also true for unsigned values. Values above
    // the signed maximum are clamped to it instead of wrapping to negative.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(u > max ? max : u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        // Fractions go down, not toward zero: 0.5 becomes 0 and -0.5 becomes -1.
        const double floored = std::floor(value->get<double>());
        // The bound is 2^63, which a double holds exactly while the largest signed value does not,
        // hence >=. The lower bound -2^63 itself fits, hence < there. Both tests must precede the
        // cast, which is undefined for values out of range.
        if (floored >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
        if (floored < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(floored);
    }
    throw not_convertible(*value, "Long");
}

std::optional<bool> DynamoInput::boolean(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) return std::nullopt;
    // Qualified because the member function of the same name hides the free one.
    return input::boolean(*value);
}

std::optional<Timestamp> DynamoInput::timestamp(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) return std::nullopt;
    if (value->is_array() || value->is_object()) throw structural(*value, "Date");
    if (!value->is_number()) throw not_convertible(*value, "Date");
    // Stays empty when the seconds are too large to be multiplied by 1000; the range check below
    // turns that into the error.
    std::optional<std::int64_t> millis;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u <= 1'000'000'000'000'000ULL) millis = static_cast<std::int64_t>(u) * 1000;
    } else if (value->is_number_integer()) {
        const auto i = value->get<std::int64_t>();
        if (i >= -1'000'000'000'000'000LL) millis = i * 1000;
    } else {
        millis = milliseconds_of(value->get<double>());
    }
    // The accepted span runs from the first millisecond of year -262144 to the last one of year
    // 262143, one before year 262144 begins. Both ends are computed once.
    static const std::int64_t earliest = days_to_year(-262144) * 86'400'000;
    static const std::int64_t latest = days_to_year(262144) * 86'400'000 - 1;
    if (!millis || *millis < earliest || *millis > latest) throw serialization("Number out of range");
    return Timestamp(std::chrono::milliseconds(*millis));
}

std::optional<std::vector<std::string>> DynamoInput::strings(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) return std::nullopt;
    if (value->is_object()) throw serialization(std::string(start_of_structure));
    if (!value->is_array()) throw serialization(std::string(unexpected_field));
    std::vector<std::string> out;
    out.reserve(value->size());
    // Elements are not skipped when null: a null in the list throws, unlike a null member of an
    // object.
    for (const auto& element : *value) out.push_back(string(element));
    return out;
}

// The result points into the document, and a null pointer stands for a missing or null member.
// Values inside the map are not checked here.
const json* DynamoInput::map(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) return nullptr;
    if (value->is_array()) throw serialization(std::string(start_of_list));
    if (!value->is_object()) throw serialization(std::string(unexpected_field));
    return value;
}

std::optional<std::vector<const json*>> DynamoInput::maps(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) return std::nullopt;
    if (value->is_object()) throw serialization(std::string(start_of_structure));
    if (!value->is_array()) throw serialization(std::string(unexpected_field));
    std::vector<const json*> out;
    out.reserve(value->size());
    // One bad element discards the whole list. The collected addresses remain good as long as the
    // document lives, because it is constant.
    for (const auto& element : *value) {
        if (element.is_array()) throw serialization(std::string(start_of_list));
        if (!element.is_object()) throw serialization(std::string(unexpected_value));
        out.push_back(&element);
    }
    return out;
}

std::optional<DynamoInput> DynamoInput::structure(std::string_view name,
                                                  std::string_view class_name) const {
    const json* value = find(name);
    if (value == nullptr) return std::nullopt;
    if (value->is_array()) throw unrecognized_structure(class_name);
    if (!value->is_object()) throw serialization(std::string(unexpected_field));
    return view(*value);
}

// Takes the value itself, not a name, so that both structures and entry_lists can use it. Null
// must be handled by the caller, as it would be refused here as an unexpected field type.
std::vector<DynamoInput> DynamoInput::structures_of(const json& value,
                                                    std::string_view class_name) const {
    if (value.is_object()) throw serialization(std::string(start_of_structure));
    if (!value.is_array()) throw serialization(std::string(unexpected_field));
    std::vector<DynamoInput> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // Only an array in place of an element names the expected class; a scalar or null gets the
        // general text.
        if (element.is_array()) throw unrecognized_structure(class_name);
        if (!element.is_object()) throw serialization(std::string(unexpected_value));
        out.push_back(view(element));
    }
    return out;
}

std::optional<std::vector<DynamoInput>> DynamoInput::structures(std::string_view name,
                                                                std::string_view class_name) const {
    const json* value = find(name);
    if (value == nullptr) return std::nullopt;
    return structures_of(*value, class_name);
}

std::optional<std::vector<std::pair<std::string, DynamoInput>>> DynamoInput::entries(
    std::string_view name, std::string_view class_name) const {
    const json* value = map(name);
    if (value == nullptr) return std::nullopt;
    std::vector<std::pair<std::string, DynamoInput>> out;
    out.reserve(value->size());
    // The JSON library keeps object keys sorted, so entries come in key order and not in the order
    // of the request. A null member is refused here, whereas entry_lists accepts it.
    for (const auto& [key, member] : value->items()) {
        if (member.is_array()) throw unrecognized_structure(class_name);
        if (!member.is_object()) throw serialization(std::string(unexpected_value));
        out.emplace_back(key, view(member));
    }
    return out;
}

std::optional<std::vector<std::pair<std::string, std::vector<DynamoInput>>>>
DynamoInput::entry_lists(std::string_view name, std::string_view class_name) const {
    const json* value = map(name);
    if (value == nullptr) return std::nullopt;
    std::vector<std::pair<std::string, std::vector<DynamoInput>>> out;
    out.reserve(value->size());
    for (const auto& [key, member] : value->items()) {
        // Read as `structures` under the member's own name: null is an empty list.
        out.emplace_back(key, member.is_null() ? std::vector<DynamoInput>{}
                                               : structures_of(member, class_name));
    }
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::input
