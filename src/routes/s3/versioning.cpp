#include "routes/s3/versioning.hpp"

#include "models/internal_headers.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/components.hpp"
#include "services/s3/protection/locks.hpp"

namespace quoravin::routes::s3::versioning {

services::s3::versioning::MfaProof mfa_proof(const AwsRequest& request) {
    services::s3::versioning::MfaProof proof;
    proof.caller = request.header(models::request::verified_arn_header);
    if (const auto header = request.header("x-amz-mfa")) {
        proof.code = services::s3::versioning::mfa_code(*header);
    }
    return proof;
}

AwsResponse put(const services::s3::S3Components& s3, const AwsRequest& request,
                std::string_view bucket) {
    s3.locks().put_versioning(bucket, services::s3::versioning::parse(request.body.view()),
                              mfa_proof(request));
    return s3family::encode::empty(200);
}

}  // namespace quoravin::routes::s3::versioning
