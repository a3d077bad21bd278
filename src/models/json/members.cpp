/*
 * Looks members up without throwing: a value that is no object, a missing name and a wrong type
 * come back alike as null or nullopt.
 */
#include "models/json/members.hpp"

#include <limits>

namespace quoravin::models::json {

const nlohmann::json* member_of(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const nlohmann::json& value, std::string_view name) {
    const auto* found = member_of(value, name);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::int64_t> integer_of(const nlohmann::json& value) {
    // Unsigned comes first because is_number_integer is also true for unsigned values, whose get
    // would wrap: 9223372036854775808 must give nullopt, not a negative number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace quoravin::models::json
