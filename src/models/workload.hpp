// Records that name a workload (a Lambda function or an ECS task) and the temporary credentials
// handed to it. Plain values.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quoravin::models::workload {

enum class WorkloadKind { Lambda, EcsTask };

// "lambda" or "ecs-task"; reading also accepts an object with the name as its single key and
// refuses anything else with a message listing the two names.
void to_json(nlohmann::json& j, WorkloadKind kind);
void from_json(const nlohmann::json& j, WorkloadKind& kind);

struct WorkloadBinding {
    WorkloadKind kind = WorkloadKind::Lambda;
    std::string arn;  // the function or task ARN

    bool operator==(const WorkloadBinding&) const = default;
};

// Written as {"kind", "arn"} in that order; read from an object in any order (other members
// skipped, both required) or from the array [kind, arn]. Reading throws std::invalid_argument
// with the JSON reader's wording ("missing field `arn`", "unknown variant …").
std::string to_json_text(const WorkloadBinding& binding);
void to_json(nlohmann::json& j, const WorkloadBinding& binding);
void from_json(const nlohmann::json& j, WorkloadBinding& binding);

struct WorkloadCredentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;
    std::string role_arn;
    std::string role_id;
    std::chrono::system_clock::time_point expiration;
};

}  // namespace quoravin::models::workload
