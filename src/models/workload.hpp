// Records that name a workload (a Lambda function or an ECS task) and the temporary credentials
// handed to it. Plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quoravin::models::workload {

// The host name by which a workload container reaches the emulator's host. Function containers
// share the host's network and map it to the loopback address, where the server listens.
inline constexpr std::string_view container_host = "host.quoravin.internal";
inline constexpr std::string_view container_host_address = "127.0.0.1";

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

// What a workload asks credentials for: a session of the role bound to the function or task.
struct WorkloadGrant {
    std::string role_arn;
    std::string session_name;
    std::string workload_arn;
    WorkloadKind kind = WorkloadKind::Lambda;
    std::int64_t duration_seconds = 3600;  // cut to the role's maximum
};

// A role admitted for a kind of workload. The id tells a role re-created under the same name
// from the one that was admitted.
struct AdmittedRole {
    std::string role_arn;
    std::string role_id;

    bool operator==(const AdmittedRole&) const = default;
};

// Why a workload gets no credentials. Thrown by the workload session operations; what() is the
// display text.
class WorkloadCredentialError : public std::exception {
  public:
    enum class Kind { MissingRole, UntrustedRole, ReplacedRole, Quota, Other };

    static WorkloadCredentialError missing_role(std::string role_arn);
    static WorkloadCredentialError untrusted_role(std::string role_arn);
    static WorkloadCredentialError replaced_role(std::string role_arn);
    static WorkloadCredentialError quota();
    static WorkloadCredentialError other(std::string message);

    Kind kind() const { return kind_; }
    // The role the error is about; empty for the quota and other variants.
    const std::string& role_arn() const { return role_arn_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const WorkloadCredentialError& other) const {
        return kind_ == other.kind_ && role_arn_ == other.role_arn_ && text_ == other.text_;
    }

  private:
    WorkloadCredentialError(Kind kind, std::string role_arn, std::string text)
        : kind_(kind), role_arn_(std::move(role_arn)), text_(std::move(text)) {}

    Kind kind_;
    std::string role_arn_;
    std::string text_;
};

// Holds a secret: there is deliberately no formatter, and it must never be logged.
struct WorkloadCredentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;
    std::string role_arn;
    std::string role_id;
    std::chrono::system_clock::time_point expiration;
};

}  // namespace quoravin::models::workload
