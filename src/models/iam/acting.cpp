#include "models/iam/acting.hpp"

#include <stdexcept>

namespace quoravin::models::iam::acting {

const Site* find(std::string_view service, std::string_view operation, std::string_view action) {
    for (const auto& row : sites) {
        if (row.service == service && row.operation == operation && row.action == action) {
            return &row;
        }
    }
    return nullptr;
}

models::endpoint::PermissionTarget target(const Site& site, std::string resource) {
    models::endpoint::PermissionTarget out{std::string(site.action), std::move(resource)};
    // The decision finds an operation's first row by its name; a later one names its service.
    if (find(site.service, site.operation, site.action) != &site) {
        out.passed_to = std::string(site.principal);
    }
    return out;
}

models::endpoint::PermissionTarget target(std::string_view service, std::string_view operation,
                                          std::string_view action, std::string resource) {
    const auto* row = find(service, operation, action);
    if (row == nullptr) {
        throw std::logic_error("no acting site for " + std::string(service) + " " +
                               std::string(operation) + " " + std::string(action));
    }
    return target(*row, std::move(resource));
}

models::endpoint::PermissionTarget pass_role(std::string_view service, std::string_view operation,
                                             std::string role) {
    return target(service, operation, pass_role_action, std::move(role));
}

}  // namespace quoravin::models::iam::acting
