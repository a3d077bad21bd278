// S3ObjectSource: API Gateway's S3 integrations read objects through it, as the reply to a GET
// of the key. Acts with S3's own authority (callers authorize first); holds no state of its own
// and is safe to share between threads.
#pragma once

#include <memory>

#include "services/apigateway/object_source.hpp"

namespace quoravin::services::s3 {

class S3;

namespace source {

class S3ObjectSource final : public apigateway::ObjectSource {
  public:
    explicit S3ObjectSource(std::shared_ptr<S3> s3);

    // 200 with the stored headers, "content-length" and the body; a client error (below 500) as
    // its status with the XML error document. Throws AwsError for server faults.
    AwsResponse fetch(std::string_view bucket, std::string_view key) const override;

  private:
    std::shared_ptr<S3> s3_;
};

}  // namespace source
}  // namespace quoravin::services::s3
