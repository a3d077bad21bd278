#include "routes/elbv2/actions.hpp"

#include <algorithm>

#include "routes/elbv2/operations.hpp"

namespace quoravin::routes::elbv2::actions {

std::optional<Targets> targets(std::string_view operation, const Scope&, const Input&) {
    const auto& names = operations::names;
    if (std::find(names.begin(), names.end(), operation) == names.end()) return std::nullopt;
    return routes::actions::same(operations::service, operation, "*");
}

}  // namespace quoravin::routes::elbv2::actions
