// The IAM rows of S3 Tables: "s3tables:" and the operation on the resource the call acts on;
// "s3tables:TagResource" besides for a creation that brings tags; "iam:PassRole" on the role a
// replication configuration names. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/service_descriptor.hpp"
#include "routes/actions/action_map.hpp"

namespace quoravin::routes::s3tables::actions {

using routes::actions::Targets;

// The service principal of S3 Tables: the service a replication role is passed to, and the one
// whose role check decides replication.
inline constexpr std::string_view principal = "s3tables.amazonaws.com";

// The targets of `operation` on `resource` (the ARN the call acts on, "*" for none) for the
// decoded `input`.
Targets targets(std::string_view operation, const std::string& resource,
                const nlohmann::json& input);

// The descriptor's rows: the endpoint's targets (the resource resolved from the catalog);
// without an endpoint, `targets` on "*". Throws the decoding's AwsError.
models::service::ActionRules rows(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::s3tables::actions
