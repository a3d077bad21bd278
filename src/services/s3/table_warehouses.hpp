// S3TableWarehouses: S3 Tables reaches the buckets that hold its tables' files through it, over
// the S3 service's components with S3's own authority (invocation/table_warehouses.hpp). Holds no
// state of its own and is safe to share between threads.
#pragma once

#include <memory>

#include "services/invocation/table_warehouses.hpp"

namespace quoravin::services::s3 {

class S3Components;

class S3TableWarehouses final : public invocation::TableWarehouses {
  public:
    explicit S3TableWarehouses(std::shared_ptr<S3Components> s3);

    models::s3::BucketPtr bucket(std::string_view name) const override;
    void create_bucket(std::string_view name, std::string_view region,
                       const std::optional<std::string>& location) const override;
    void delete_bucket(std::string_view name) const override;
    models::s3::ObjectPtr metadata(std::string_view bucket, const std::string& key) const override;
    std::string body(std::string_view bucket, const std::string& key) const override;
    models::s3::ObjectPtr put(std::string_view bucket, const std::string& key,
                              std::string_view body, models::s3::Headers headers,
                              const std::optional<std::string>& if_none_match) const override;
    void delete_version(std::string_view bucket, const std::string& key,
                        const std::optional<std::string>& version) const override;
    void delete_current(std::string_view bucket, const std::string& key) const override;

  private:
    std::shared_ptr<S3Components> s3_;
};

}  // namespace quoravin::services::s3
