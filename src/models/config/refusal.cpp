/*
 * Formats the refusal texts; the phrase from whole_number fits the `accepted` argument of refusal,
 * so 1 and 10 give "x must be a whole number from 1 to 10".
 */
#include "models/config/refusal.hpp"

#include <fmt/format.h>

namespace quoravin::models::config {

std::string refusal(std::string_view setting, std::string_view accepted) {
    return fmt::format("{} must be {}", setting, accepted);
}

std::string bind_refusal(std::string_view setting, std::string_view address,
                         std::string_view cause) {
    return fmt::format("{}: cannot bind {}: {}", setting, address, cause);
}

std::string whole_number(std::uint64_t least, std::uint64_t most) {
    return fmt::format("a whole number from {} to {}", least, most);
}

}  // namespace quoravin::models::config
