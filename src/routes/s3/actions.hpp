// The IAM rows of S3 REST requests (also S3 Express ones): IAM actions on bucket and object
// ARNs, from the request's operation, its headers and, for a multi-object delete, its body.
// Given to the action map by the descriptors; pure functions, safe from any thread.
#pragma once

#include <vector>

#include "models/endpoint.hpp"
#include "models/request.hpp"

namespace quoravin::routes::s3::actions {

using Targets = std::vector<models::endpoint::PermissionTarget>;

// CreateSession needs no decision at the gateway: its endpoint decides the session it issues
// for the caller.
bool needs_no_decision(const AwsRequest& request);

// The targets of a request: its operation's action on the bucket or object ARN, plus the ACL,
// retention, legal-hold, governance-bypass and copy-source targets its headers ask for; a
// multi-object delete names one target per object of its body. Throws
// `models::authorization::not_authorized()` for a request the rows do not cover and
// "InvalidArgument" (400) for a key that is not UTF-8 once decoded.
Targets targets(const AwsRequest& request);

}  // namespace quoravin::routes::s3::actions
