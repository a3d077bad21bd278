// The authorization rows of a service whose targets follow from the operation, the scope and
// the input alone (not the request's path or query): a descriptor's `actions` from its
// `actions::targets`. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "services/iam/actions/action_map.hpp"

namespace quoravin::routes {

using InputRules = std::optional<services::iam::actions::Targets> (*)(
    std::string_view operation, const services::iam::actions::Scope& scope,
    const services::iam::actions::Input& input);

// services::iam::actions::rows over `rules`, the request's operation read by `naming`.
inline models::service::ActionRules input_rows(
    InputRules rules,
    services::iam::actions::Naming naming = services::iam::actions::Naming::action) {
    return services::iam::actions::rows(
        [rules](std::string_view operation, const services::iam::actions::Scope& scope,
                const services::iam::actions::Input& input,
                const AwsRequest&) { return rules(operation, scope, input); },
        naming);
}

}  // namespace quoravin::routes
