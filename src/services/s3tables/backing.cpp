// TableStore's account of its backing S3 buckets for the S3 front, which decides S3 calls on
// them as S3 Tables calls on the table whose warehouse holds the key.
#include <algorithm>
#include <array>

#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

namespace {

using models::endpoint::PermissionTarget;
using nlohmann::json;

// What an S3 action does to a backing bucket's data; Locate reads where the bucket is.
enum class Access { Read, Write, List, Locate };

struct AdmittedAction {
    std::string_view action;
    Access access;
};

// The S3 actions a backing bucket takes; every other one is refused there.
constexpr std::array admitted_actions = {
    AdmittedAction{"s3:GetObject", Access::Read},
    AdmittedAction{"s3:GetObjectVersion", Access::Read},
    AdmittedAction{"s3:GetObjectAttributes", Access::Read},
    AdmittedAction{"s3:GetObjectVersionAttributes", Access::Read},
    AdmittedAction{"s3:ListMultipartUploadParts", Access::Read},
    AdmittedAction{"s3:PutObject", Access::Write},
    AdmittedAction{"s3:DeleteObject", Access::Write},
    AdmittedAction{"s3:DeleteObjectVersion", Access::Write},
    AdmittedAction{"s3:AbortMultipartUpload", Access::Write},
    AdmittedAction{"s3:ListBucket", Access::List},
    AdmittedAction{"s3:ListBucketVersions", Access::List},
    AdmittedAction{"s3:ListBucketMultipartUploads", Access::List},
    AdmittedAction{"s3:GetBucketLocation", Access::Locate},
};

constexpr std::string_view read_action = "s3tables:GetTableData";
constexpr std::string_view write_action = "s3tables:PutTableData";
constexpr std::string_view metrics_action = "s3tables:GetTableBucketMetricsConfiguration";
constexpr std::string_view locate_action = "s3tables:GetTableBucket";

}  // namespace

models::error::AwsError backing_refused() {
    return models::error::AwsError("AccessDenied",
                                   "S3 Tables backing buckets take only table data calls", 403);
}

std::vector<PermissionTarget> data_targets(const BackingBucket& backing, std::string_view action,
                                           std::optional<std::string_view> key,
                                           std::string_view prefix, bool decide_lists) {
    const auto admitted = std::find_if(admitted_actions.begin(), admitted_actions.end(),
                                       [&](const auto& row) { return row.action == action; });
    if (admitted == admitted_actions.end()) throw backing_refused();
    if (admitted->access == Access::Locate) {
        // The region of the table bucket it backs, which GetTableBucket shows as well.
        if (key || backing.bucket_arn.empty()) throw backing_refused();
        return {{std::string(locate_action), backing.bucket_arn}};
    }
    std::vector<PermissionTarget> out;
    if (admitted->access == Access::List) {
        if (key) throw backing_refused();
        for (const auto& table : backing.tables) {
            if (prefix.starts_with(table.prefix) ||
                std::string_view(table.prefix).starts_with(prefix)) {
                out.push_back({std::string(read_action), table.table_arn});
            }
        }
        if (!backing.bucket_arn.empty() && metrics_key.starts_with(prefix)) {
            out.push_back({std::string(metrics_action), backing.bucket_arn});
        }
        if (out.empty() && decide_lists) throw backing_refused();
        return out;
    }
    if (!key) throw backing_refused();
    for (const auto& table : backing.tables) {
        if (!key->starts_with(table.prefix)) continue;
        const auto table_action = admitted->access == Access::Read ? read_action : write_action;
        return {{std::string(table_action), table.table_arn}};
    }
    if (admitted->access == Access::Read && *key == metrics_key && !backing.bucket_arn.empty()) {
        return {{std::string(metrics_action), backing.bucket_arn}};
    }
    throw backing_refused();
}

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
