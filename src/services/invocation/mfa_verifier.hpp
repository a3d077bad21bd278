// MfaVerifier: how S3 has the account root's MFA code judged for MFA Delete. Implemented by the
// IAM directory and handed over at assembly; S3 holds at most one. Implementations are shared and
// called from many threads at once.
#pragma once

#include <string_view>

namespace quoravin::services::invocation {

class MfaVerifier {
  public:
    virtual ~MfaVerifier() = default;
    // Nothing when `code` is the current code of the device `serial` of the root `caller_arn`;
    // otherwise throws the AwsError that refuses it.
    virtual void verify_root(std::string_view caller_arn, std::string_view serial,
                             std::string_view code) const = 0;
};

}  // namespace quoravin::services::invocation
