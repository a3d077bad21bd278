// KeyAuthorizer: the decision whether a caller may use a KMS key. Implemented by IAM
// (services/iam/key_authorizer.hpp) and handed to KMS at assembly. Authorizers keep no
// state of their own and are shared by every request thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/caller.hpp"
#include "models/kms/data_key.hpp"

namespace quoravin::services::invocation {

// Whether a caller may perform one KMS action on one resource.
class KeyAuthorizer {
  public:
    virtual ~KeyAuthorizer() = default;
    // `action` is the full IAM action ("kms:Decrypt"), `resource` the key ARN or "*", `policy`
    // the key's stored policy (none: the identity policies alone decide), `context` the
    // encryption context. Throws the AwsError of a lookup that failed; a denial is false.
    virtual bool allowed(const models::caller::Caller& caller, std::string_view action,
                         std::string_view resource, const std::optional<std::string>& policy,
                         const models::kms::EncryptionContext& context) const = 0;
};

}  // namespace quoravin::services::invocation
