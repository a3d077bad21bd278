// The authorization targets of ACM requests. Pure functions of the operation, the scope and the
// input; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::acm::actions {

// "acm:" and the operation, on the certificate the call's "CertificateArn" names, else on "*";
// none for an operation the endpoint does not list.
std::optional<routes::actions::Targets> targets(std::string_view operation,
                                                const routes::actions::Scope& scope,
                                                const routes::actions::Input& input);

}  // namespace quoravin::routes::acm::actions
