// StoreMetadataTables: S3's reports provider's way into S3 Tables for a bucket's metadata tables:
// each operation's members are decoded and run through the operation table (requests.hpp) under
// `MetadataScope`, as for a call of the endpoint but for the metadata service. Holds the store
// weakly; safe to call from any thread.
#pragma once

#include <memory>

#include "services/invocation/metadata_tables.hpp"
#include "services/s3tables/forward.hpp"

namespace quoravin::routes::s3tables {

class StoreMetadataTables final : public services::invocation::MetadataTables {
  public:
    explicit StoreMetadataTables(std::weak_ptr<services::s3tables::TableStore> store)
        : store_(std::move(store)) {}

    nlohmann::json execute(const std::string& region, std::string_view operation,
                           const nlohmann::json& input) override;
    nlohmann::json committed_metadata(const std::string& region,
                                      const nlohmann::json& input) override;
    std::string resource(const std::string& region, std::string_view operation,
                         const nlohmann::json& input) override;
    models::authorization::ResourceAuthorization authorization(
        const std::optional<std::string>& caller, const std::string& resource) override;

  private:
    std::shared_ptr<services::s3tables::TableStore> store() const;

    std::weak_ptr<services::s3tables::TableStore> store_;
};

}  // namespace quoravin::routes::s3tables
