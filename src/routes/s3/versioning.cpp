#include "routes/s3/versioning.hpp"

#include "routes/s3/encode.hpp"
#include "services/s3/s3.hpp"

namespace quoravin::routes::s3::versioning {

AwsResponse put(services::s3::S3& s3, const AwsRequest& request, std::string_view bucket) {
    s3.put_versioning(bucket, request);
    return encode::empty(200);
}

}  // namespace quoravin::routes::s3::versioning
