// The S3 request layer of the report-configuration and metadata-table operations: recognises
// them by the model, decodes and checks their input with the codec, calls the S3 service and
// renders the output. Holds nothing; safe from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "models/request.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::routes::s3::reports {

// The reply of a modelled operation on `bucket` (never empty), or nothing when the request is
// none of them. Throws the codec's "Invalid S3 family request" (400), the S3 service's errors,
// and for the object-annotation operations "NotImplemented" "S3 metadata tables are not supported
// yet" (501).
std::optional<AwsResponse> route(services::s3::S3Components& s3, const AwsRequest& request,
                                 std::string_view bucket, std::string_view key);

// The permissions a metadata configuration's creation needs beyond its own S3 action: for a
// "v1" one the S3 Tables actions on its table bucket, for a "v2" one passing the annotation role
// it names; none for any other request. Throws the codec's "Invalid S3 family request" (400).
std::vector<quoravin::models::endpoint::PermissionTarget> permission_targets(
    const AwsRequest& request);

}  // namespace quoravin::routes::s3::reports
