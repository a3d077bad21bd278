// Caller: the party on whose behalf a KMS key is used, and KeyAuthorizer, the decision whether
// it may. A caller comes either from a request, as the gateway verified it, or from a service of
// this process acting as its own service principal. Callers are plain values; authorizers keep
// no state of their own and are shared by every request thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/request.hpp"
#include "services/kms/sealing.hpp"

namespace quoravin::services::kms {

struct Caller {
    std::string arn;            // the verified caller ARN
    std::string user;           // the verified IAM user name, if any
    std::string access_key_id;  // the verified access key
    // A service principal ("s3.amazonaws.com"), set only by `service`.
    std::string service_principal;

    // The caller the gateway verified: read only from the headers it sets after verification
    // (a client's own copies are removed before), never from the request's signature or query.
    // An unverified request gives an empty caller.
    static Caller request(const AwsRequest& request);
    // A service of this process acting as `principal`; only a key policy naming it allows it.
    static Caller service(std::string principal);

    // No verified ARN and no service principal: denied everything.
    bool empty() const { return arn.empty() && service_principal.empty(); }
};

// Whether a caller may perform one KMS action on one resource.
class KeyAuthorizer {
  public:
    virtual ~KeyAuthorizer() = default;
    // `action` is the full IAM action ("kms:Decrypt"), `resource` the key ARN or "*", `policy`
    // the key's stored policy (none: the identity policies alone decide), `context` the
    // encryption context. Throws the AwsError of a lookup that failed; a denial is false.
    virtual bool allowed(const Caller& caller, std::string_view action, std::string_view resource,
                         const std::optional<std::string>& policy,
                         const EncryptionContext& context) const = 0;
};

}  // namespace quoravin::services::kms
