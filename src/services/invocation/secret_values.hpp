// SecretValues: how another service reads a secret of the Secrets Manager service, as the
// Parameter Store answers its "/aws/reference/secretsmanager/" names. Implemented by the Secrets
// Manager service and handed over at assembly; shared between threads by the services that hold
// it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/caller.hpp"

namespace quoravin::services::invocation {

class SecretValues {
  public:
    virtual ~SecretValues() = default;
    // GetSecretValue's reply for the secret `id` (a name or an ARN) names in `region`: the
    // version `version_id` names, or the one `stage` labels (the current one when neither is
    // given), read for `caller`, whom KMS must allow a secret's customer key. Throws AwsError as
    // GetSecretValue does ("ResourceNotFoundException" for a secret, version or label that does
    // not exist).
    virtual nlohmann::json get(const std::string& region, std::string_view id,
                               const std::optional<std::string>& version_id,
                               const std::optional<std::string>& stage,
                               const models::caller::Caller& caller) = 0;
    // The full ARN of the secret `id` names in `region`; none when it names none.
    virtual std::optional<std::string> arn_of(const std::string& region, std::string_view id) = 0;
    // The resource policy of the secret `id` names in `region`; none without one.
    virtual std::optional<std::string> resource_policy(const std::string& region,
                                                       std::string_view id) = 0;
};

}  // namespace quoravin::services::invocation
