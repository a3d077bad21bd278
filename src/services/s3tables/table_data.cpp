/*
 * Answers which S3 Tables targets an S3 action on an ARN stands for, pairing each with the
 * policies that bear on it. Nullopt means the resource is no concern of S3 Tables, while a throw
 * refuses the call.
 */
#include "services/s3tables/table_data.hpp"

#include "models/aws/arn.hpp"
#include "services/s3tables/resources.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

std::optional<std::vector<invocation::TableDataTarget>> StoreTableData::targets(
    std::string_view action, std::string_view resource) const {
    const auto arn = models::aws::Arn::parse(resource);
    if (!arn || arn->service != "s3" || !arn->region.empty() || !arn->account.empty()) {
        return std::nullopt;
    }
    const auto slash = arn->resource.find('/');
    const auto bucket = arn->resource.substr(0, slash);
    // Tested before the store is locked, so ordinary buckets still get nullopt after the store has
    // gone.
    if (!backing_name(bucket)) return std::nullopt;
    const auto store = store_.lock();
    if (!store) throw backing_refused();
    const auto backing = store->backing_bucket(bucket);
    if (!backing) return std::nullopt;
    // "tables-x/a/b" gives the key "a/b", "tables-x/" an empty key, and "tables-x" none.
    const auto key = slash == std::string_view::npos
                         ? std::nullopt
                         : std::optional<std::string_view>(arn->resource.substr(slash + 1));
    std::vector<invocation::TableDataTarget> out;
    // The role's listing names no prefix: it may show every table's keys.
    for (auto& target : data_targets(*backing, action, key, "", true)) {
        auto authorization = s3tables::authorization(*store, std::nullopt, target.resource);
        out.push_back(
            {std::move(target.action), std::move(target.resource), std::move(authorization)});
    }
    return out;
}

}  // namespace quoravin::services::s3tables
