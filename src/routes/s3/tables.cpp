#include "routes/s3/tables.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>

#include "models/s3/keys.hpp"
#include "routes/s3/actions.hpp"
#include "routes/s3/backing.hpp"
#include "routes/s3/transport.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::routes::s3::tables {

namespace {

using services::s3tables::BackingBucket;

// What an S3 action does to a backing bucket's data.
enum class Access { Read, Write, List };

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
};

constexpr std::string_view read_action = "s3tables:GetTableData";
constexpr std::string_view write_action = "s3tables:PutTableData";
constexpr std::string_view metrics_action = "s3tables:GetTableBucketMetricsConfiguration";

AwsError refused() {
    return AwsError("AccessDenied", "S3 Tables backing buckets take only table data calls", 403);
}

// The catalog's account of each backing bucket the targets name, read once per bucket.
class Backings {
  public:
    explicit Backings(services::s3tables::TableStore& store) : store_(store) {}

    const BackingBucket* find(std::string_view bucket) {
        auto [found, fresh] = read_.try_emplace(std::string(bucket));
        if (fresh) found->second = store_.backing_bucket(bucket);
        return found->second ? &*found->second : nullptr;
    }

  private:
    services::s3tables::TableStore& store_;
    std::map<std::string, std::optional<BackingBucket>, std::less<>> read_;
};

// The S3 Tables targets of one target on the backing bucket `backing`; `prefix` is the
// listing's. Throws `refused()`.
Targets table_targets(const BackingBucket& backing, std::string_view action,
                      const backing::S3Resource& named, std::string_view prefix,
                      bool decide_lists) {
    const auto admitted = std::find_if(admitted_actions.begin(), admitted_actions.end(),
                                       [&](const auto& row) { return row.action == action; });
    if (admitted == admitted_actions.end()) throw refused();
    Targets out;
    if (admitted->access == Access::List) {
        if (named.object) throw refused();
        for (const auto& table : backing.tables) {
            if (prefix.starts_with(table.prefix) ||
                std::string_view(table.prefix).starts_with(prefix)) {
                out.push_back({std::string(read_action), table.table_arn});
            }
        }
        const std::string_view metrics = services::s3tables::metrics_key;
        if (!backing.bucket_arn.empty() && metrics.starts_with(prefix)) {
            out.push_back({std::string(metrics_action), backing.bucket_arn});
        }
        if (out.empty() && decide_lists) throw refused();
        return out;
    }
    if (!named.object) throw refused();
    for (const auto& table : backing.tables) {
        if (!named.key.starts_with(table.prefix)) continue;
        const auto table_action = admitted->access == Access::Read ? read_action : write_action;
        return {{std::string(table_action), table.table_arn}};
    }
    if (admitted->access == Access::Read && named.key == services::s3tables::metrics_key &&
        !backing.bucket_arn.empty()) {
        return {{std::string(metrics_action), backing.bucket_arn}};
    }
    throw refused();
}

// The copy source's bucket; empty without one (or with one the copy's rules refuse).
std::string source_bucket(const AwsRequest& request) {
    const auto header = request.header("x-amz-copy-source");
    if (!header) return {};
    try {
        return models::s3::keys::copy_source(*header).bucket;
    } catch (const AwsError&) {
        return {};
    }
}

std::optional<Targets> rewritten(services::s3tables::TableStore& store, const AwsRequest& request,
                                 const Targets& targets, bool decide_lists) {
    Backings backings(store);
    const auto prefix = request.query_value("prefix").value_or("");
    Targets out;
    bool rewritten = false;
    for (const auto& target : targets) {
        const auto named = backing::s3_resource(target.resource);
        const auto* found = named ? backings.find(named->bucket) : nullptr;
        if (found == nullptr) {
            out.push_back(target);
            continue;
        }
        rewritten = true;
        for (auto& each : table_targets(*found, target.action, *named, prefix, decide_lists)) {
            if (std::find_if(out.begin(), out.end(), [&](const auto& kept) {
                    return kept.action == each.action && kept.resource == each.resource;
                }) == out.end()) {
                out.push_back(std::move(each));
            }
        }
    }
    if (!rewritten) return std::nullopt;
    return out;
}

}  // namespace

bool concerns(const AwsRequest& request) {
    return services::s3tables::backing_name(transport::address(request.path).bucket) ||
           services::s3tables::backing_name(source_bucket(request));
}

std::optional<Targets> rewrite(services::s3tables::TableStore& store, const AwsRequest& request,
                               const Targets& targets) {
    return rewritten(store, request, targets, true);
}

void admit(services::s3tables::TableStore& store, const AwsRequest& request) {
    if (!concerns(request)) return;
    Targets targets;
    try {
        targets = actions::targets(request);
    } catch (const AwsError& error) {
        // A request the rows do not cover is refused on a backing bucket as anywhere else.
        if (error.code != "AccessDenied") throw;
        Backings backings(store);
        if (backings.find(transport::address(request.path).bucket)) throw refused();
        return;
    }
    rewritten(store, request, targets, false);
}

}  // namespace quoravin::routes::s3::tables
