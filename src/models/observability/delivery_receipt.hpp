// DeliveryReceipt: the delivery state of one journal record at one sink. A plain value, written
// as JSON inside journal records with its members in declared order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quoravin::models::observability {

struct DeliveryReceipt {
    std::string destination;  // "cloudwatch" or "eventbridge"
    std::uint32_t attempts = 0;
    std::int64_t next_attempt_ms = 0;
    bool delivered = false;
    bool dead_letter = false;
    std::optional<std::string> last_error;
    std::optional<std::int64_t> redriven_at_ms;

    bool pending() const { return !delivered && !dead_letter; }
    bool operator==(const DeliveryReceipt&) const = default;

    // Compact JSON with the members in declared order; absent optionals are written as null.
    void append_json(std::string& out) const;
    std::string to_json_text() const;
    // Members in any order, unknown ones ignored; throws std::invalid_argument naming the first
    // missing or mistyped member.
    static DeliveryReceipt from_json(const nlohmann::json& value);
};

}  // namespace quoravin::models::observability
