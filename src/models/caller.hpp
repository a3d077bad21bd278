// Caller: the party on whose behalf a service acts, as KMS, Secrets Manager and the Parameter
// Store authorize it. A caller comes either from a request, as the gateway verified it, or from a
// service of this process acting as its own service principal. A plain value.
#pragma once

#include <string>
#include <string_view>

#include "models/request.hpp"

namespace quoravin::models::caller {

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

    bool operator==(const Caller&) const = default;
};

}  // namespace quoravin::models::caller
