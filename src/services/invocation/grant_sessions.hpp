// GrantSessionValidator: how S3 Control vouches for the binding of an S3 Access Grants session
// (that the grant behind it still gives this access). Implemented by S3 Control and handed over
// to the IAM directory at assembly; implementations are shared and must be safe to call from any
// thread.
#pragma once

#include <nlohmann/json.hpp>

namespace quoravin::services::invocation {

class GrantSessionValidator {
  public:
    virtual ~GrantSessionValidator() = default;
    // Throws the AwsError that refuses a binding no longer good.
    virtual void validate(const nlohmann::json& binding) const = 0;
};

}  // namespace quoravin::services::invocation
