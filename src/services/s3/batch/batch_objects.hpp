// S3BatchObjects: S3 Control's Batch Operations jobs and Storage Lens exports reach S3's buckets
// and objects through it (invocation/batch_objects.hpp), and its job roles are judged by S3's
// service-role authorizer for the S3 Batch Operations principal over IAM's ServiceRoles. It
// holds the S3 service weakly: once the service is gone every bucket is missing
// ("NoSuchBucket"). Holds no mutable state and is safe to share between threads.
#pragma once

#include <memory>

#include "services/invocation/batch_objects.hpp"
#include "services/invocation/service_roles.hpp"
#include "services/s3/role_authorizer/service_role_authorizer.hpp"

namespace quoravin::services::s3::batch {

class S3BatchObjects final : public invocation::BatchObjects {
  public:
    // `iam` may be null while no role is judged (every judgement then fails).
    S3BatchObjects(std::weak_ptr<S3Components> s3, invocation::ServiceRolesHandle iam);

    models::s3::BucketPtr bucket(std::string_view name) const override;
    std::vector<models::s3::BucketPtr> buckets() const override;
    models::s3::ObjectPtr metadata(std::string_view bucket, const std::string& key,
                                   const std::optional<std::string>& version) const override;
    std::unique_ptr<clients::objects::ByteReader> open(
        std::string_view bucket, const std::string& key, const std::optional<std::string>& version,
        const models::s3::Object& record, const models::caller::Caller& caller) const override;
    void put(std::string_view bucket, const std::string& key, std::string_view body,
             models::s3::Headers headers) const override;
    bool has_receipt(std::string_view bucket, std::string_view receipt_id) const override;
    void copy(std::string_view bucket, const std::string& key, std::string_view body,
              const models::s3::Object& source, const models::caller::Caller& caller,
              std::string_view receipt_id, std::string_view event) const override;
    void change(std::string_view bucket, const std::string& key,
                const std::optional<std::string>& version, const invocation::MetadataChange& change,
                std::string_view receipt_id, models::date_time::Instant now) const override;
    void require_role(std::string_view role, std::string_view action, std::string_view resource,
                      const std::optional<std::string>& version) const override;

  private:
    // The S3 service; "NoSuchBucket" (404) once it is gone.
    std::shared_ptr<S3Components> live() const;

    std::weak_ptr<S3Components> s3_;
    role_authorizer::ServiceRoleAuthorizer judge_;
};

}  // namespace quoravin::services::s3::batch
