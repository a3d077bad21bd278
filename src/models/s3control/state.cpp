/*
 * Finds a name's position in member_names, which is its Member value because both share one order.
 */
#include "models/s3control/state.hpp"

namespace quoravin::models::s3control {

std::optional<Member> member_named(std::string_view name) {
    for (std::size_t k = 0; k < member_count; ++k) {
        if (member_names[k] == name) return static_cast<Member>(k);
    }
    return std::nullopt;
}

}  // namespace quoravin::models::s3control
