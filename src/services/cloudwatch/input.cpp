/*
 * Reads typed values out of JSON input and turns each mismatch into an AwsError with a fixed code
 * and message. Lookups by name go through one function, and the stricter string reader builds on
 * the plain text reader. The two time readers take the value itself, not its parent object.
 * Nothing is kept between calls.
 */
#include "services/cloudwatch/input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/json/members.hpp"

namespace quoravin::services::cloudwatch {

using models::error::AwsError;
using nlohmann::json;

namespace {

// Builds the error without throwing it, so the throw stays visible at the caller.
AwsError missing(std::string_view name) {
    return AwsError::client("MissingParameter",
                            "The request must contain the parameter " + std::string(name));
}

// Below U+0020, U+007F, or U+0080..U+009F (UTF-8 C2 80..C2 9F); the text is valid UTF-8.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // In valid UTF-8 the byte C2 can only lead a character, so looking at the next byte is
        // enough. C2 85 is refused, while the C3 A9 of an accented e passes.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// Epoch seconds are read as numbers below this magnitude (about the year 33658).
constexpr double kTimeLimit = 1e12;

}  // namespace

AwsError invalid_value(std::string message) {
    return AwsError::client("InvalidParameterValue", std::move(message));
}

const json* member(const json& object, std::string_view name) {
    return models::json::member_of(object, name);
}

// The view points into the string held by `object`, so it must not outlive that object or a change
// to the member. A null member is refused like an absent one.
std::string_view text(const json& object, std::string_view name) {
    const json* value = member(object, name);
    if (value == nullptr || !value->is_string()) throw missing(name);
    return value->get_ref<const std::string&>();
}

std::string string(const json& object, std::string_view name, std::size_t maximum) {
    const std::string_view value = text(object, name);
    // The limit counts bytes, not characters: an accented e takes two.
    if (value.empty() || value.size() > maximum || has_control(value)) {
        throw invalid_value("Invalid " + std::string(name));
    }
    return std::string(value);
}

std::int64_t integer(const json& object, std::string_view name, std::int64_t fallback) {
    const json* value = member(object, name);
    // Only an absent member gets the fallback; a null one goes on to the refusal.
    if (value == nullptr) return fallback;
    // Unsigned values are tested first because the library's is_number_integer is true for them
    // too. 9223372036854775808 fails the range check and falls through to the throw instead of
    // wrapping to a negative number.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(number);
        }
    } else if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    throw invalid_value(std::string(name));
}

const json& array(const json& object, std::string_view name) {
    const json* value = member(object, name);
    if (value == nullptr || !value->is_array())
        throw invalid_value(std::string(name) + " must be a list");
    return *value;
}

bool text_list(const json& value, std::size_t most) {
    // An empty array passes.
    return value.is_array() && value.size() <= most &&
           std::all_of(value.begin(), value.end(),
                       [](const json& item) { return item.is_string(); });
}

std::int64_t time(const json& value) {
    if (value.is_string()) {
        if (auto parsed =
                models::date_time::parse_rfc3339_timestamp(value.get_ref<const std::string&>())) {
            return parsed->seconds;
        }
    } else if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number < static_cast<std::uint64_t>(kTimeLimit))
            return static_cast<std::int64_t>(number);
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number > -static_cast<std::int64_t>(kTimeLimit) &&
            number < static_cast<std::int64_t>(kTimeLimit)) {
            return number;
        }
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound comes before the cast, since converting a double outside the range of int64 is
        // undefined.
        if (std::isfinite(number) && std::fabs(number) < kTimeLimit) {
            // A plain cast would round toward zero: -0.5 must give -1, not 0.
            return static_cast<std::int64_t>(std::floor(number));
        }
    }
    throw invalid_value("Invalid timestamp");
}

std::int64_t time_millis(const json& value) {
    if (value.is_string()) {
        if (auto parsed =
                models::date_time::parse_rfc3339_timestamp(value.get_ref<const std::string&>())) {
            return parsed->seconds * 1000 + parsed->nanos / 1'000'000;
        }
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::fabs(number) < kTimeLimit) {
            return std::llround(number * 1000.0);
        }
    } else {
        // The result of time() is at most 1e12 in magnitude, so the product stays near 1e15 and
        // cannot overflow.
        return time(value) * 1000;  // an integer, or the refusal of anything else
    }
    throw invalid_value("Invalid timestamp");
}

void reject(const json& object, std::initializer_list<std::string_view> names) {
    bool present = false;
    // Presence is settled first because the message lists every name, not just those found. A
    // member holding null counts as present.
    for (const auto name : names) present = present || member(object, name) != nullptr;
    if (!present) return;
    std::string message = "Unsupported options: ";
    bool first = true;
    for (const auto name : names) {
        if (!first) message += ", ";
        message += name;
        first = false;
    }
    throw invalid_value(std::move(message));
}

}  // namespace quoravin::services::cloudwatch
