// S3OutpostsStorage: S3 Control keeps its Outposts buckets in backing buckets of S3 through it
// (invocation/outposts_storage.hpp says what they hold). It holds the S3 service weakly: once
// the service is gone every bucket is missing ("NoSuchBucket"). Holds no other state and is safe
// to share between threads.
#pragma once

#include <memory>

#include "services/invocation/outposts_storage.hpp"

namespace quoravin::services::s3 {

class S3Components;

class S3OutpostsStorage final : public invocation::OutpostsStorage {
  public:
    explicit S3OutpostsStorage(std::weak_ptr<S3Components> s3);

    void create_marked_bucket(std::string_view name, std::string_view region,
                              std::string_view bucket_arn,
                              std::uint64_t capacity_bytes) const override;
    nlohmann::json setting(std::string_view bucket, std::string_view setting) const override;
    void put_setting(std::string_view bucket, std::string_view setting, const std::string& xml,
                     const nlohmann::json& configuration) const override;
    void delete_setting(std::string_view bucket, std::string_view setting) const override;
    std::optional<invocation::BackingMarker> marker(std::string_view bucket) const override;
    void refresh_capacities(const models::config::LocalRegionalConfig& config) const override;
    void put_versioning(std::string_view bucket, std::string xml) const override;
    std::optional<std::string> versioning(std::string_view bucket) const override;
    void require_bucket(std::string_view bucket) const override;
    void delete_bucket(std::string_view bucket) const override;

  private:
    // The S3 service; "NoSuchBucket" (404) once it is gone.
    std::shared_ptr<S3Components> live() const;

    std::weak_ptr<S3Components> s3_;
};

}  // namespace quoravin::services::s3
