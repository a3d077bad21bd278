#include "routes/route53domains/actions.hpp"

#include <algorithm>

#include "routes/route53domains/operations.hpp"

namespace quoravin::routes::route53domains::actions {

std::optional<routes::actions::Targets> targets(std::string_view operation) {
    const auto& names = operations::names;
    if (std::find(names.begin(), names.end(), operation) == names.end()) return std::nullopt;
    return routes::actions::same(operations::service, operation, "*");
}

}  // namespace quoravin::routes::route53domains::actions
