/*
 * Computes the byte length of a value's compact JSON by walking it, without building the whole
 * text, and stops early once a limit is passed. That measure backs a running budget over several
 * values. A depth check stands beside it, and two helpers build the state errors for values that
 * are too large or too deep.
 */
#include "services/states/payload.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <string>

#include "models/json/nesting.hpp"

namespace quoravin::services::states::payload {

namespace {

using nlohmann::json;

// Starts from the two quotes and adds each byte as escaped: a, a quote and a newline give 2 + 1 +
// 2 + 2 = 7. Multi-byte characters count by their bytes.
std::size_t text_size(const std::string& text) {
    std::size_t size = 2;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' ||
            byte == '\r' || byte == '\t') {
            size += 2;
        } else if (byte < 0x20) {
            size += 6;  // \u00XX
        } else {
            ++size;
        }
    }
    return size;
}

// The length of a number's decimal text.
template <class Number>
std::size_t decimal_size(Number number) {
    // The longest 64-bit integers take 20 characters, sign included, so the conversion always
    // fits.
    std::array<char, 24> text{};
    return static_cast<std::size_t>(
        std::to_chars(text.data(), text.data() + text.size(), number).ptr - text.data());
}

// Adds `value`'s size to `used`; returns false once `used` passed `limit`.
bool add(const json& value, std::size_t limit, std::size_t& used) {
    switch (value.type()) {
        case json::value_t::object:
            // Counts the opening brace, plus the closing one when empty; otherwise the last member
            // pays for it. {"a":1} is 1 + (3 + 2) + 1 = 7.
            used += 1 + (value.empty() ? 1 : 0);
            for (auto member = value.begin(); member != value.end(); ++member) {
                used += text_size(member.key()) + 2;  // the colon, and a comma or the brace
                if (used > limit || !add(member.value(), limit, used)) return false;
            }
            break;
        case json::value_t::array:
            used += 1 + (value.empty() ? 1 : 0);
            for (const json& element : value) {
                // A comma or the closing bracket, so [1,2] is 1 + 2 + 2 = 5.
                ++used;
                if (used > limit || !add(element, limit, used)) return false;
            }
            break;
        case json::value_t::string:
            used += text_size(value.get_ref<const std::string&>());
            break;
        case json::value_t::number_unsigned:
            used += decimal_size(value.get<std::uint64_t>());
            break;
        case json::value_t::number_integer:
            used += decimal_size(value.get<std::int64_t>());
            break;
        case json::value_t::number_float:
            // A float's shortest text is left to the library, so the count matches what dump
            // writes.
            used += value.dump().size();
            break;
        case json::value_t::boolean:
            used += value.get<bool>() ? 4 : 5;
            break;
        default:
            used += 4;  // null
    }
    return used <= limit;
}

}  // namespace

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The result is the full size when it is within limit. Above limit it only tells that the value is
// too large, since the walk stopped part way.
std::size_t measure(const json& value, std::size_t limit) {
    std::size_t used = 0;
    add(value, limit, used);
    return used;
}

failure::StateError exceeded(std::string_view what) {
    return failure::StateError(
        std::string(failure::names::data_limit_exceeded),
        fmt::format("{} exceeds the maximum size of {} bytes", what, max_payload_bytes));
}

bool nests_within(const json& value) {
    // The same depth appears in too_deep's message, so the two must keep using one source.
    const std::size_t limit = models::json::readable_depth();
    return models::json::nesting(value, limit) <= limit;
}

failure::StateError too_deep(std::string_view what) {
    return failure::StateError(std::string(failure::names::runtime),
                               fmt::format("{} exceeds the maximum depth of {} levels", what,
                                           models::json::readable_depth()));
}

bool Budget::charge(const json& value) {
    // Must come before the subtraction, which would wrap once used_ is past the bound. It also
    // makes a refusal final: with a bound of 100 and 90 used, a value of 15 is refused, and so is
    // a later one of 1.
    if (used_ > max_payload_bytes) return false;
    used_ += measure(value, max_payload_bytes - used_);
    return used_ <= max_payload_bytes;
}

}  // namespace quoravin::services::states::payload
