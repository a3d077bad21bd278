/*
 * Writes a receipt as compact JSON text by hand and reads one back from parsed JSON. append_json
 * adds the members to the caller's string piece by piece, since a default nlohmann::json object
 * would sort them by name; to_json_text runs it on an empty string. from_json goes through small
 * checkers that throw std::invalid_argument with the member's name, so a refused document yields
 * no half-filled receipt.
 */
#include "models/observability/delivery_receipt.hpp"

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quoravin::models::observability {

namespace {

// Quotes and escapes through the library. With the replace handler, ill-formed UTF-8 turns into
// U+FFFD, where the default handler would throw; such a text reads back altered.
void append_string(std::string& out, const std::string& text) {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The result refers into `object`, so it is valid only while that object lives unchanged.
const nlohmann::json& required(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) throw std::invalid_argument(std::string("missing field `") + name + "`");
    return *it;
}

[[noreturn]] void mistyped(const char* name) {
    throw std::invalid_argument(std::string("invalid type for field `") + name + "`");
}

std::int64_t signed_member(const nlohmann::json& value, const char* name) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return value.get<std::int64_t>();
    }
    mistyped(name);
}

bool bool_member(const nlohmann::json& value, const char* name) {
    if (!value.is_boolean()) mistyped(name);
    return value.get<bool>();
}

}  // namespace

void DeliveryReceipt::append_json(std::string& out) const {
    out += R"({"destination":)";
    append_string(out, destination);
    out += R"(,"attempts":)" + std::to_string(attempts);
    out += R"(,"next_attempt_ms":)" + std::to_string(next_attempt_ms);
    out += delivered ? R"(,"delivered":true)" : R"(,"delivered":false)";
    out += dead_letter ? R"(,"dead_letter":true)" : R"(,"dead_letter":false)";
    out += R"(,"last_error":)";
    if (last_error) {
        append_string(out, *last_error);
    } else {
        out += "null";
    }
    out += R"(,"redriven_at_ms":)";
    out += redriven_at_ms ? std::to_string(*redriven_at_ms) : std::string("null");
    out += '}';
}

std::string DeliveryReceipt::to_json_text() const {
    std::string out;
    append_json(out);
    return out;
}

DeliveryReceipt DeliveryReceipt::from_json(const nlohmann::json& value) {
    if (!value.is_object()) throw std::invalid_argument("invalid type: expected struct DeliveryReceipt");
    DeliveryReceipt receipt;
    const auto& destination = required(value, "destination");
    if (!destination.is_string()) mistyped("destination");
    receipt.destination = destination.get<std::string>();
    const auto& attempts = required(value, "attempts");
    // The parser holds non-negative integers as unsigned, so -1 and 2.0 are refused here, as is
    // 4294967296, one past the 32-bit maximum; without the range test the conversion below would
    // wrap it to 0.
    if (!attempts.is_number_unsigned() ||
        attempts.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        mistyped("attempts");
    }
    receipt.attempts = attempts.get<std::uint32_t>();
    receipt.next_attempt_ms = signed_member(required(value, "next_attempt_ms"), "next_attempt_ms");
    receipt.delivered = bool_member(required(value, "delivered"), "delivered");
    receipt.dead_letter = bool_member(required(value, "dead_letter"), "dead_letter");
    // Absent and null both leave the optional empty, so the nulls append_json writes come back as
    // unset.
    if (auto it = value.find("last_error"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) mistyped("last_error");
        receipt.last_error = it->get<std::string>();
    }
    if (auto it = value.find("redriven_at_ms"); it != value.end() && !it->is_null()) {
        receipt.redriven_at_ms = signed_member(*it, "redriven_at_ms");
    }
    return receipt;
}

}  // namespace quoravin::models::observability
