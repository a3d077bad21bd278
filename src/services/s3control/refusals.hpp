// The refusals that more than one family of S3 Control raises with the same text: a malformed
// request, a denied caller and the missing resources and variants the families share. Stateless,
// safe from any thread.
#pragma once

#include <string>
#include <utility>

#include "models/error.hpp"

namespace quoravin::services::s3control {

// "InvalidRequest" (400) with `message`.
inline models::error::AwsError invalid_request(std::string message) {
    return models::error::AwsError("InvalidRequest", std::move(message), 400);
}

// "AccessDenied" (403) "Access denied".
inline models::error::AwsError access_denied() {
    return models::error::AwsError("AccessDenied", "Access denied", 403);
}

// "NoSuchJob" (404) "Job does not exist".
inline models::error::AwsError no_such_job() {
    return models::error::AwsError("NoSuchJob", "Job does not exist", 404);
}

// "NoSuchMultiRegionAccessPoint" (404) "Regional resource does not exist": a multi-region access
// point, or an Outposts record, that is not (or no longer) there.
inline models::error::AwsError regional_resource_missing() {
    return models::error::AwsError("NoSuchMultiRegionAccessPoint",
                                   "Regional resource does not exist", 404);
}

// "NoSuchAccessPoint" (404) "The access point does not exist".
inline models::error::AwsError no_such_access_point() {
    return models::error::AwsError("NoSuchAccessPoint", "The access point does not exist", 404);
}

// "NotImplemented" (501) "This batch operation variant is unavailable".
inline models::error::AwsError variant_unavailable() {
    return models::error::AwsError("NotImplemented", "This batch operation variant is unavailable",
                                   501);
}

// "NotImplemented" (501) "A configured reachable local regional provider is required": the
// answer to an operation S3 Control does not serve, and of a regional operation without a
// configured provider.
inline models::error::AwsError unserved_operation() {
    return models::error::AwsError(
        "NotImplemented", "A configured reachable local regional provider is required", 501);
}

}  // namespace quoravin::services::s3control
