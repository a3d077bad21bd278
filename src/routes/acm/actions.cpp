#include "routes/acm/actions.hpp"

#include <algorithm>

#include "routes/acm/operations.hpp"

namespace quoravin::routes::acm::actions {

std::optional<services::iam::actions::Targets> targets(std::string_view operation,
                                                       const services::iam::actions::Scope&,
                                                       const services::iam::actions::Input& input) {
    const auto& names = operations::names;
    if (std::find(names.begin(), names.end(), operation) == names.end()) return std::nullopt;
    return services::iam::actions::same(operations::service, operation,
                                        input.text("CertificateArn").value_or("*"));
}

}  // namespace quoravin::routes::acm::actions
