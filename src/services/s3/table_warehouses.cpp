/*
 * Forwards each bucket and object call to the part of the S3 service that does the work: lookups
 * of a bucket go to the components object, its creation and deletion to the bucket settings, and
 * object calls to the object versions. Nothing is cached, retried or translated here, so results
 * and errors reach the caller as those parts give them. The shared pointer keeps the components
 * alive for as long as this object.
 */
#include "services/s3/table_warehouses.hpp"

#include "services/s3/bucket_settings.hpp"
#include "services/s3/components.hpp"
#include "services/s3/encryption/service_caller.hpp"
#include "services/s3/object_versions.hpp"

namespace quoravin::services::s3 {

S3TableWarehouses::S3TableWarehouses(std::shared_ptr<S3Components> s3) : s3_(std::move(s3)) {}

models::s3::BucketPtr S3TableWarehouses::bucket(std::string_view name) const {
    return s3_->bucket(name);
}

void S3TableWarehouses::create_bucket(std::string_view name, std::string_view region,
                                      const std::optional<std::string>& location) const {
    s3_->bucket_settings().create_bucket_with_acl(name, region, location);
}

void S3TableWarehouses::delete_bucket(std::string_view name) const {
    s3_->bucket_settings().delete_bucket(name);
}

models::s3::ObjectPtr S3TableWarehouses::metadata(std::string_view bucket,
                                                  const std::string& key) const {
    return s3_->objects().metadata(bucket, key, std::nullopt);
}

std::string S3TableWarehouses::body(std::string_view bucket, const std::string& key) const {
    return s3_->objects().fetch_version(bucket, key, std::nullopt).body;
}

models::s3::ObjectPtr S3TableWarehouses::put(
    std::string_view bucket, const std::string& key, std::string_view body,
    models::s3::Headers headers, const std::optional<std::string>& if_none_match) const {
    // `if_none_match` goes along with the write instead of being tested by a lookup here, which
    // would leave a gap between the test and the write.
    return s3_->objects().put_conditional_version(
        bucket, key, body, std::move(headers), {}, std::nullopt, if_none_match,
        objects::VersionCondition::any(), encryption::service_caller());
}

void S3TableWarehouses::delete_version(std::string_view bucket, const std::string& key,
                                       const std::optional<std::string>& version) const {
    s3_->objects().delete_version_checked(bucket, key, version, false, std::nullopt);
}

void S3TableWarehouses::delete_current(std::string_view bucket, const std::string& key) const {
    s3_->objects().delete_object(bucket, key, std::nullopt);
}

}  // namespace quoravin::services::s3
