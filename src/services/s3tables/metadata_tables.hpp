// StoreMetadataTables: S3's reports provider's way into this store for a bucket's metadata
// tables: each operation runs under `MetadataScope`. Holds the store weakly; safe to call from
// any thread.
#pragma once

#include <memory>

#include "services/invocation/metadata_tables.hpp"

namespace quoravin::services::s3tables {

class TableStore;

class StoreMetadataTables final : public invocation::MetadataTables {
  public:
    explicit StoreMetadataTables(std::weak_ptr<TableStore> store) : store_(std::move(store)) {}

    nlohmann::json execute(const std::string& region, std::string_view operation,
                           const nlohmann::json& input) override;
    nlohmann::json committed_metadata(const std::string& region,
                                      const nlohmann::json& input) override;
    std::string resource(const std::string& region, std::string_view operation,
                         const nlohmann::json& input) override;
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, const std::string& resource) override;

  private:
    std::shared_ptr<TableStore> store() const;

    std::weak_ptr<TableStore> store_;
};

}  // namespace quoravin::services::s3tables
