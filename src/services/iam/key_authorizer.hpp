// IamKeyAuthorizer: the KMS decision over the account's IAM directory, as KMS makes it. Without
// a key policy the caller's identity policies decide. With one, a single evaluation of the
// identity policies with the key policy as the resource's policy: allowed when no Deny of either
// side applies and the key policy allows the call, by an Allow naming the caller or by an Allow
// naming the account root together with an Allow of the caller's identity policies. A service
// principal is allowed only by a key policy naming it. Every decision is noted for the audit.
// Handed to KMS at assembly as its KeyAuthorizer. Keeps no state; reads IAM one snapshot at a
// time, never under a KMS lock; shared by all threads.
#pragma once

#include <memory>

#include "services/invocation/key_authorizer.hpp"

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::services::iam {

class IamKeyAuthorizer final : public invocation::KeyAuthorizer {
  public:
    explicit IamKeyAuthorizer(std::shared_ptr<const directory::IamComponents> iam);

    bool allowed(const models::caller::Caller& caller, std::string_view action,
                 std::string_view resource, const std::optional<std::string>& policy,
                 const models::kms::EncryptionContext& context) const override;

  private:
    std::shared_ptr<const directory::IamComponents> iam_;
};

}  // namespace quoravin::services::iam
