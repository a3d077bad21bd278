// TableStore's account of its backing S3 buckets for the S3 front, which decides S3 calls on
// them as S3 Tables calls on the table whose warehouse holds the key.
#include <algorithm>

#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

namespace {

using nlohmann::json;

}  // namespace

std::optional<BackingBucket> TableStore::backing_bucket(std::string_view name) {
    if (!backing_name(name)) return std::nullopt;
    const auto location = "s3://" + std::string(name) + "/";
    std::optional<BackingBucket> out;
    read([&](const TableCatalog& catalog) -> json {
        BackingBucket found;
        bool named = false;
        // The bucket it backs first, so that its tables come before replicas sharing their files.
        const auto visit = [&](const TableBucket& bucket) {
            for (const auto& [key, table] : bucket.tables) {
                if (!table->warehouse.starts_with(location)) continue;
                named = true;
                auto prefix = table->warehouse.substr(location.size()) + "/";
                if (std::none_of(found.tables.begin(), found.tables.end(),
                                 [&](const auto& kept) { return kept.prefix == prefix; })) {
                    found.tables.push_back({std::move(prefix), table->arn});
                }
            }
        };
        for (const auto& [key, bucket] : catalog.buckets) {
            if (bucket->warehouse != name) continue;
            named = true;
            found.bucket_arn = bucket->arn;
            visit(*bucket);
        }
        for (const auto& [key, bucket] : catalog.buckets) {
            if (bucket->warehouse != name) visit(*bucket);
        }
        if (named) out = std::move(found);
        return nullptr;
    });
    return out;
}

}  // namespace quoravin::services::s3tables
