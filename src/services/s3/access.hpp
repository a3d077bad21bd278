// S3ObjectAccess: other services' in-process reads, key listings and writes of S3 objects, over
// the shared S3 service object. It asks nobody whether a caller may act: it acts with S3's own
// authority, so callers authorize their own callers first. Holds no state of its own; safe to
// share between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/invocation/objects.hpp"

namespace quoravin::services::s3 {

class S3;

namespace access {

class S3ObjectAccess final : public invocation::ObjectReader, public invocation::ObjectWriter {
  public:
    explicit S3ObjectAccess(std::shared_ptr<S3> s3);

    // The current version's body. Throws "NoSuchBucket", "NoSuchKey" (404), "AccessDenied"
    // (403) for a body sealed under an encryption context no caller here can give.
    std::string get(std::string_view bucket, std::string_view key) const override;
    // Every current key that begins with `prefix`, in byte order. Throws "NoSuchBucket".
    std::vector<std::string> keys(std::string_view bucket, std::string_view prefix) const override;
    // A new version of the key, without stored headers, tags or conditions. Throws the write's
    // AwsError.
    void put(std::string_view bucket, std::string_view key, std::string body) const override;

  private:
    std::shared_ptr<S3> s3_;
};

}  // namespace access
}  // namespace quoravin::services::s3
