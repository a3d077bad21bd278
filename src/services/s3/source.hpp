// S3ObjectSource: API Gateway's S3 integrations read objects through it, as the reply to a GET
// or HEAD of the key. Acts with S3's own authority unless the read names a role, which is then
// judged as the principal "apigateway.amazonaws.com", or asks to be anonymous, which S3 then
// decides as an unsigned GET; holds no state of its own and is safe to share between threads.
#pragma once

#include <memory>

#include "services/invocation/object_source.hpp"
#include "services/invocation/service_roles.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3 {

class S3;

namespace source {

class S3ObjectSource final : public invocation::ObjectSource {
  public:
    // `iam` judges the roles reads name (none: every such read is refused).
    explicit S3ObjectSource(std::shared_ptr<S3> s3, invocation::ServiceRolesHandle iam = nullptr);

    // 200 with the stored headers, "content-length" and the body (none for a metadata read); a
    // client error (below 500), a refused role included, as its status with the XML error
    // document. Throws AwsError for server faults.
    AwsResponse read(std::string_view bucket, std::string_view key,
                     const invocation::ObjectRead& how) const override;

  private:
    std::shared_ptr<S3> s3_;
    invocation::ServiceRolesHandle iam_;
};

}  // namespace source
}  // namespace quoravin::services::s3
