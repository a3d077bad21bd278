// The two refusals that every family of S3 Control raises with the same text: a malformed
// request and a denied caller. Stateless, safe from any thread.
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

}  // namespace quoravin::services::s3control
