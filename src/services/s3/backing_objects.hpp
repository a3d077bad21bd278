// S3BackingObjects: S3 Files reaches the bucket behind a file system through it, over the S3
// service's components (invocation/backing_objects.hpp). Holds no state of its own and is safe
// to share between threads.
#pragma once

#include <memory>

#include "services/invocation/backing_objects.hpp"

namespace quoravin::services::s3 {

class S3Components;

class S3BackingObjects final : public invocation::BackingObjects {
  public:
    explicit S3BackingObjects(std::shared_ptr<S3Components> s3);

    models::s3::BucketPtr bucket(std::string_view name) const override;
    bool versioning_enabled(const models::s3::Bucket& bucket) const override;
    models::s3::ObjectPtr metadata(std::string_view bucket, const std::string& key,
                                   const std::optional<std::string>& version) const override;
    std::optional<std::string> read(std::string_view bucket, const std::string& key,
                                    const std::optional<std::string>& version,
                                    const models::s3::Object& record,
                                    const models::caller::Caller& caller) const override;
    models::s3::ObjectPtr put_version(std::string_view bucket, const std::string& key,
                                      std::string_view body, models::s3::Headers headers,
                                      const std::optional<std::string>& current_version,
                                      const models::caller::Caller& caller) const override;
    void mark_deleted(std::string_view bucket, const std::string& key,
                      const std::string& current_version,
                      const std::string& principal) const override;

  private:
    std::shared_ptr<S3Components> s3_;
};

}  // namespace quoravin::services::s3
