/*
 * Runs S3 Tables operations for an in-process caller against a store it does not own. Each
 * operation first turns the weak reference into a strong one, so a store already gone is refused
 * with 403 and a live one cannot be destroyed during the call.
 */
#include "routes/s3tables/metadata_tables.hpp"

#include "models/error.hpp"
#include "routes/s3tables/requests.hpp"
#include "services/s3tables/metadata_provider.hpp"
#include "services/s3tables/resources.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::routes::s3tables {

namespace metadata_provider = services::s3tables::metadata_provider;

std::shared_ptr<services::s3tables::TableStore> StoreMetadataTables::store() const {
    auto held = store_.lock();
    if (!held) throw AwsError("AccessDenied", "Reporting worker capability denied", 403);
    return held;
}

nlohmann::json StoreMetadataTables::execute(const std::string& region, std::string_view operation,
                                            const nlohmann::json& input) {
    const auto held = store();
    // The scope must last until the call returns; declared after `held`, it ends before the store
    // is released. No owner is passed below, so the call counts as the service's own.
    metadata_provider::MetadataScope scope;
    return s3tables::execute(*held, region, operation, input);
}

nlohmann::json StoreMetadataTables::committed_metadata(const std::string& region,
                                                       const nlohmann::json& input) {
    const auto held = store();
    metadata_provider::MetadataScope scope;
    return held->committed_metadata(region, decode::table_named(input));
}

std::string StoreMetadataTables::resource(const std::string& region, std::string_view operation,
                                          const nlohmann::json& input) {
    // The temporary pointer lives to the end of the full expression, which covers the call.
    return s3tables::resource(*store(), region, operation, input);
}

models::authorization::ResourceAuthorization StoreMetadataTables::authorization(
    const std::optional<std::string>& caller, const std::string& resource) {
    return services::s3tables::authorization(*store(), caller, resource);
}

}  // namespace quoravin::routes::s3tables
