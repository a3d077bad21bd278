// The IAM rows of S3 Files: "s3files:" and the operation on the resource the call acts on, and
// for CreateFileSystem "iam:PassRole" on the role it hands the file system. Pure functions; safe
// from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/service_descriptor.hpp"
#include "routes/actions/action_map.hpp"

namespace quoravin::routes::s3files::actions {

using routes::actions::Targets;

// The service the role of a file system is passed to.
inline constexpr std::string_view passed_to = "s3files.amazonaws.com";

// The targets of `operation` on `resource` (the ARN the call acts on, "*" for none) for the
// decoded `input`. Throws "ValidationException" "roleArn required" (400) for a CreateFileSystem
// whose "roleArn" is no text.
Targets targets(std::string_view operation, std::string resource, const nlohmann::json& input);

// The descriptor's rows: the endpoint's targets (the resource resolved from the state); without
// an endpoint, `targets` on "*". Throws the decoding's AwsError.
models::service::ActionRules rows(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::s3files::actions
