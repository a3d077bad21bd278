#include "routes/acm/actions.hpp"

#include <algorithm>

#include "routes/acm/operations.hpp"

namespace quoravin::routes::acm::actions {

std::optional<routes::actions::Targets> targets(std::string_view operation,
                                                const routes::actions::Scope&,
                                                const routes::actions::Input& input) {
    const auto& names = operations::names;
    if (std::find(names.begin(), names.end(), operation) == names.end()) return std::nullopt;
    return routes::actions::same(operations::service, operation,
                                 input.text("CertificateArn").value_or("*"));
}

}  // namespace quoravin::routes::acm::actions
