// The authorization rows of a service whose targets follow from the operation, the scope and
// the input alone (not the request's path or query): a descriptor's `actions` from its
// `actions::targets`. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes {

using InputRules = std::optional<routes::actions::Targets> (*)(std::string_view operation,
                                                               const routes::actions::Scope& scope,
                                                               const routes::actions::Input& input);

// routes::actions::rows over `rules`, the request's operation read by `naming`.
inline models::service::ActionRules input_rows(
    InputRules rules, routes::actions::Naming naming = routes::actions::Naming::action) {
    return routes::actions::rows(
        [rules](std::string_view operation, const routes::actions::Scope& scope,
                const routes::actions::Input& input,
                const AwsRequest&) { return rules(operation, scope, input); },
        naming);
}

}  // namespace quoravin::routes
