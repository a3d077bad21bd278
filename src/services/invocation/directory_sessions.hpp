// DirectorySessionValidator: how the S3 service vouches for the binding of an S3 Express
// directory session (that it still names the same live directory bucket) and hands over the
// bucket's side of the authorization. Implemented by the S3 service and handed over to the IAM
// directory at assembly; implementations are shared and must be safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "models/authorization.hpp"

namespace quoravin::services::invocation {

class DirectorySessionValidator {
  public:
    virtual ~DirectorySessionValidator() = default;
    // Throws the AwsError that refuses a binding no longer good.
    virtual void validate(const nlohmann::json& binding) const = 0;
    // The directory bucket's resource policies and extra context keys. Throws AwsError.
    virtual models::authorization::ResourceAuthorization authorization(
        const nlohmann::json& binding) const = 0;
};

}  // namespace quoravin::services::invocation
