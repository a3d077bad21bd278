// The committed metadata document of one table, as the S3 metadata reports read it to learn who
// made the table, and the reports' way into the store (StoreMetadataTables).
#include <optional>

#include "models/error.hpp"
#include "services/s3tables/metadata_files.hpp"
#include "services/s3tables/metadata_provider.hpp"
#include "services/s3tables/metadata_tables.hpp"
#include "services/s3tables/resources.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

nlohmann::json TableStore::committed_metadata(const std::string& region,
                                              const nlohmann::json& input) {
    std::optional<Table> found;
    const Call call{*this, "GetTable", region, input};
    in_table(call, [&](Change&, const EntryKey&, const TableBucket&, const Table& table) {
        found = table;
        return nlohmann::json::object();
    });
    if (!found || !found->metadata) return nlohmann::json::object();
    return metadata_files_->read_metadata(*found->metadata, *found);
}

std::shared_ptr<TableStore> StoreMetadataTables::store() const {
    auto held = store_.lock();
    if (!held) throw AwsError("AccessDenied", "Reporting worker capability denied", 403);
    return held;
}

nlohmann::json StoreMetadataTables::execute(const std::string& region, std::string_view operation,
                                            const nlohmann::json& input) {
    const auto held = store();
    metadata_provider::MetadataScope scope;
    return held->execute(region, operation, input);
}

nlohmann::json StoreMetadataTables::committed_metadata(const std::string& region,
                                                       const nlohmann::json& input) {
    const auto held = store();
    metadata_provider::MetadataScope scope;
    return held->committed_metadata(region, input);
}

std::string StoreMetadataTables::resource(const std::string& region, std::string_view operation,
                                          const nlohmann::json& input) {
    return s3tables::resource(*store(), region, operation, input);
}

models::authorization::ResourceAuthorization StoreMetadataTables::authorization(
    const AwsRequest& request, const std::string& resource) {
    return s3tables::authorization(*store(), request, resource);
}

}  // namespace quoravin::services::s3tables
