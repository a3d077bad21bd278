// The operator routes of the account root: the observability administration (status, redrive)
// and IAM policy generation. Each is an answer that the gateway gives once the call is admitted
// and its body read (GatewayRoute::with_admitted_route); the root is verified by its signature
// for `signing_name`, keys nobody owns refused. Built once at start, then shared read-only by
// every connection thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "models/caller_authority.hpp"
#include "models/policy_generation.hpp"
#include "routes/gateway/gateway.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::routes::admin {

using models::caller_authority::CallerAuthority;

inline constexpr std::string_view observability_status_path = "/_quoravin/observability/status";
// Followed by the id of the event to deliver again.
inline constexpr std::string_view observability_redrive_prefix =
    "/_quoravin/observability/redrive/";
inline constexpr std::string_view policy_generation_path = "/_quoravin/iam/policy-generation";

// The hub's status (GET on the status path) and the redrive of one event (POST under the
// redrive prefix), for the verified account root only. 404 "NotFound" without the hub; 403
// "AccessDenied" "Verified administrator required" without an authority or for a caller it
// does not verify, "Root administrator required" for any other caller; 400 "InvalidAction" for
// another method; the redrive's own refusal. Every refusal is a gateway error.
gateway::AdmittedAnswer observability_administration(
    std::shared_ptr<const services::observability::Observability> hub,
    std::shared_ptr<const CallerAuthority> authority, std::string signing_name);

// A POST by the verified account root whose body is a generation request; the generated
// document as JSON. 404 "NotFound" "Policy generation is unavailable" without a generator or an
// authority (before the credentials are looked at); 403 "AccessDenied" "Root administrator
// required" for any other caller or method; 400 "InvalidInput" for a body that is not a
// JSON object, and the generation's own refusals. Every refusal is a gateway error.
gateway::AdmittedAnswer policy_generation(
    std::shared_ptr<const models::policy_generation::PolicyGenerator> generator,
    std::shared_ptr<const CallerAuthority> authority, std::string signing_name);

}  // namespace quoravin::routes::admin
