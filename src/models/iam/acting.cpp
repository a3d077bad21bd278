/*
 * Finds rows of the constant table `sites` at run time and turns a row into the permission target
 * to decide for the caller. Lookups by name end in `find`, a linear scan that gives the first
 * match; `row` turns its null into an exception, and `pass_role` and the `target` that takes names
 * build on `row`. The pointers and references returned lead into the table itself, so a row's
 * address serves as its identity.
 */
#include "models/iam/acting.hpp"

#include <stdexcept>

namespace quoravin::models::iam::acting {

std::string_view policy_owner(TargetPolicy kind) {
    switch (kind) {
        case TargetPolicy::repository:
            return "ecr";
        case TargetPolicy::topic:
            return "sns";
        case TargetPolicy::queue:
            return "sqs";
        case TargetPolicy::bucket:
            return "s3";
        case TargetPolicy::function:
            return "lambda";
        case TargetPolicy::log_group:
            return "logs";
        case TargetPolicy::stream:
            return "dynamodb";
        case TargetPolicy::state_machine:
            return "states";
        case TargetPolicy::secret:
            return "secretsmanager";
        case TargetPolicy::none:
            break;
    }
    return {};
}

const Site* find(std::string_view service, std::string_view operation, std::string_view action) {
    for (const auto& row : sites) {
        if (row.service == service && row.operation == operation && row.action == action) {
            return &row;
        }
    }
    return nullptr;
}

const Site& row(std::string_view service, std::string_view operation, std::string_view action) {
    const auto* found = find(service, operation, action);
    if (found == nullptr) {
        throw std::logic_error("no acting site for " + std::string(service) + " " +
                               std::string(operation) + " " + std::string(action));
    }
    return *found;
}

// `site` has to be an element of `sites`: the test below compares addresses, so a copy of a first
// row would be taken for a later one.
models::endpoint::PermissionTarget target(const Site& site, std::string resource) {
    models::endpoint::PermissionTarget out{std::string(site.action), std::move(resource)};
    // The decision finds an operation's first row by its name; a later one names its service.
    if (find(site.service, site.operation, site.action) != &site) {
        // For example, "ecs" "RunTask" passes roles to ecs-tasks.amazonaws.com first and
        // ecs.amazonaws.com later; only the later row sets this.
        out.passed_to = std::string(site.principal);
    }
    return out;
}

models::endpoint::PermissionTarget target(std::string_view service, std::string_view operation,
                                          std::string_view action, std::string resource) {
    return target(row(service, operation, action), std::move(resource));
}

models::endpoint::PermissionTarget pass_role(std::string_view service, std::string_view operation,
                                             std::string role) {
    return target(service, operation, pass_role_action, std::move(role));
}

}  // namespace quoravin::models::iam::acting
