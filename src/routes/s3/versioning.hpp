// The PutBucketVersioning route. Stateless; the S3 service object does its own locking.
#pragma once

#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"

namespace quoravin::services::s3 {
class S3;
}

namespace quoravin::routes::s3::versioning {

// Stores the versioning state the request's body asks for: 200 with no body. Throws the S3
// service's AwsError.
AwsResponse put(services::s3::S3& s3, const AwsRequest& request, std::string_view bucket);

}  // namespace quoravin::routes::s3::versioning
