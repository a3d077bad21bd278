// The service principals that trust policies name for the emulator's own services acting with a
// customer's role. Compared with the "Service" principals of trust policies as plain text.
#pragma once

#include <string_view>

#include "models/workload.hpp"

namespace quoravin::services::workload_identity {

// Lambda functions and Object Lambda transforms.
inline constexpr std::string_view lambda_principal = "lambda.amazonaws.com";
// ECS task containers.
inline constexpr std::string_view ecs_tasks_principal = "ecs-tasks.amazonaws.com";
// The S3 metadata-table projection.
inline constexpr std::string_view s3_metadata_principal = "metadata.s3.amazonaws.com";

// The principal a role must trust to serve a workload of `kind`.
constexpr std::string_view principal(models::workload::WorkloadKind kind) {
    return kind == models::workload::WorkloadKind::Lambda ? lambda_principal : ecs_tasks_principal;
}

}  // namespace quoravin::services::workload_identity
