// The routes of a bucket's delivery configurations: event notifications ("notification"),
// replication ("replication") and server access logging ("logging"): reading each, storing each
// through the S3 service's check, and deleting the replication configuration.
// Stateless; the S3 service object does its own locking.
#pragma once

#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"
#include "services/s3/caller_rights.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::routes::s3::delivery {

// The request on the configuration `kind` of `bucket`. A GET answers the stored document, or
// for "logging" and "notification" the empty document of the kind; a PUT stores the body
// (`Deliveries::configure_delivery`, with the caller's rights `caller`); DELETE of "replication"
// answers 204 whether or not one was stored. Throws AwsError.
AwsResponse route(services::s3::S3Components& s3, const AwsRequest& request,
                  std::string_view bucket, std::string_view kind,
                  const services::s3::CallerRights& caller);

}  // namespace quoravin::routes::s3::delivery
