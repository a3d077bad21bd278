// TableStore: the S3 Tables service object. It keeps the whole catalog (table buckets with their
// settings, namespaces and tables) on the logged-state engine over the sealed "s3tables" catalog,
// holds the backing S3 buckets through the S3 service; the operations (handlers.hpp) run on it
// with their decoded inputs, for the endpoint and for the S3 metadata-table reports alike. Built
// once at assembly and shared; safe for concurrent calls.
//
// A handler runs on the calling thread with the request's `Call`: its input checks first, then
// one `transact` (a change made durable before it returns) or one `read`; the bucket-level
// handlers go through `in_bucket`, the table-level ones through `in_table`. Handlers answer
// refusals by throwing AwsError.
//
// Lock order: the engine's lock, then S3's, the region partitions', IAM's. Nothing S3 does on a
// backing bucket calls back into S3 Tables; the service-role decisions read the catalog
// (table_data.hpp) holding no lock of S3's.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/endpoint.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_lifecycle.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/table_warehouses.hpp"
#include "services/loops/pace.hpp"
#include "services/partitions/link.hpp"
#include "services/s3tables/book.hpp"
#include "services/s3tables/forward.hpp"
#include "services/s3tables/handlers.hpp"
#include "services/s3tables/requests.hpp"

namespace quoravin::services::s3tables {

using invocation::ReplicationAuthorizer;
using invocation::TableWarehouses;

class BucketMetrics;
class MetadataFiles;
class TableStore;

// Whether `name` has the form of a backing bucket's name ("tables-" and the table bucket's id),
// which a bucket of S3 may have without being one.
inline bool backing_name(std::string_view name) { return name.starts_with("tables-"); }

// The key of the bucket metrics document in a table bucket's backing bucket.
inline constexpr std::string_view metrics_key = "metrics/latest.json";

// A backing S3 bucket as the catalog knows it: the table bucket it backs ("" when only tables of
// other buckets, replicas, still name it) and the tables whose warehouses lie in it, each with the
// key prefix of its warehouse ("<table id>/"); a prefix appears once, with the table of the
// bucket it backs before a replica elsewhere that shares its files.
struct BackingBucket {
    struct Warehouse {
        std::string prefix;
        std::string table_arn;
    };
    std::string bucket_arn;
    std::vector<Warehouse> tables;
};

// "AccessDenied" "S3 Tables backing buckets take only table data calls" (403).
models::error::AwsError backing_refused();

// The S3 Tables targets of the S3 `action` on the backing bucket, on its `key` (none: on the
// bucket itself): an object read (GetObject, GetObjectAttributes, ListParts, ...) is
// "s3tables:GetTableData" and a write or delete "s3tables:PutTableData" on the table whose
// warehouse holds the key, the metrics document's read
// "s3tables:GetTableBucketMetricsConfiguration" on the table bucket; a listing from `prefix` is
// "s3tables:GetTableData" on every table whose keys it may show (and the metrics read when it may
// show that); GetBucketLocation is "s3tables:GetTableBucket" on the table bucket. Throws
// `backing_refused()` for any other action, a key outside every warehouse and,
// with `decide_lists`, a listing that shows nothing.
std::vector<models::endpoint::PermissionTarget> data_targets(const BackingBucket& backing,
                                                             std::string_view action,
                                                             std::optional<std::string_view> key,
                                                             std::string_view prefix,
                                                             bool decide_lists);

class TableStore : public engine::LoggedLifecycle<Book> {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/s3tables").
    TableStore(std::string account, std::shared_ptr<const TableWarehouses> s3,
               std::shared_ptr<const ids::IdSource> ids, std::shared_ptr<const clock::Clock> clock,
               std::string name_space);
    ~TableStore();

    // The link cross-region work passes through; before the store is shared.
    TableStore& with_region_link(std::shared_ptr<partitions::link::RegionLink> link);
    // The check of replication roles (replacing any earlier one); before the store is shared.
    TableStore& with_replication_authorizer(std::shared_ptr<const ReplicationAuthorizer> judge);

    // The stored state starts and stops as LoggedLifecycle says: a store that does not seal (even
    // an empty one) is refused with "InternalFailure" "S3 Tables requires an encrypted catalog";
    // once it is loaded, before any call sees it, the tables' current metadata is checked
    // (`check_current_metadata`).

    // One transaction: runs `step` on the live catalog; a throw takes back all it wrote. A step
    // that wrote anything advances the revision. Answers the step's output once the change is
    // durable. Throws the step's error, "InternalFailure" "Catalog revision overflow" (500) when
    // the revision is at its largest (also for a step that writes nothing),
    // "ServiceQuotaExceededException" "Table catalog exceeds 64 MiB" (402) for a document whose
    // compact text would pass 67,108,864 bytes (nothing staged), and the log's errors.
    nlohmann::json transact(const std::function<nlohmann::json(Change& change)>& step);
    // A catalog read: runs `reading` on the live catalog under the lock; its reply waits until
    // what it saw is durable. Never writes.
    nlohmann::json read(const std::function<nlohmann::json(const TableCatalog& catalog)>& reading);

    // The bucket-level dispatch: the bucket key from the call's "tableBucketARN"
    // (`bucket_key`), then one transaction whose step gets the bucket ("NotFoundException"
    // "Table resource does not exist" (404) when the catalog has none under that key).
    nlohmann::json in_bucket(
        const Call& call, const TableBucketNamed& named,
        const std::function<nlohmann::json(Change& change, const std::string& key,
                                           const TableBucket& bucket)>& step);

    // What the catalog holds about the S3 bucket `name` as a backing bucket (backing.cpp); none
    // for a bucket that no table bucket or table names, at once for a name without the backing
    // buckets' "tables-" prefix. A catalog read.
    std::optional<BackingBucket> backing_bucket(std::string_view name);

    // `models::s3tables::bucket_arn` of this account; with an empty name, the prefix of every
    // bucket ARN of the region.
    std::string bucket_arn(std::string_view region, std::string_view name) const;
    // The bucket key named by a "tableBucketARN". Throws "BadRequestException" "Invalid S3
    // Tables request" (400) unless it is a non-empty text, "AccessDeniedException" "Resource
    // belongs to another account or region" (403) unless it is a bucket ARN of `region` and the
    // account. Existence is not checked.
    std::string bucket_key(std::string_view region, const Given& table_bucket_arn) const;
    // (bucket key, table key) named by "tableArn" (and then nothing else), or by
    // "tableBucketARN", "namespace" and "name", in `catalog`. Throws 400, 403 and (for
    // "tableArn") 404 as `bucket_key` does.
    std::pair<std::string, std::string> table_key(const TableCatalog& catalog,
                                                  std::string_view region,
                                                  const TableNamed& named) const;

    // The table-level dispatch: the table `named` names (`table_key`), looked up in one
    // transaction ("NotFoundException" "Table resource does not exist" (404) without it); a
    // table of "aws_s3_metadata" takes only operations named "Get..." unless the call comes
    // from the metadata reports (403). `step` gets the bucket key, the table key, the bucket
    // and the table.
    nlohmann::json in_table(
        const Call& call, const TableNamed& named,
        const std::function<nlohmann::json(Change& change, const EntryKey& key,
                                           const TableBucket& bucket, const Table& table)>& step);

    // The description of a table: "createdAt", "createdBy", "format", "managedByService"
    // (reserved namespace or replica), "managedTableInformation" (replica), "metadataLocation"
    // (when it has one), "modifiedAt", "modifiedBy", "name", "namespace", "namespaceId",
    // "ownerAccountId", "tableARN", "tableBucketId", "type", "versionToken",
    // "warehouseLocation".
    nlohmann::json table_output(const TableBucket& bucket, const Table& table) const;

    // The committed Iceberg metadata document of the table `named` names (as `in_table` finds
    // it); an empty object for a table without metadata. Throws as `in_table` and
    // `read_metadata`.
    nlohmann::json committed_metadata(const std::string& region, const TableNamed& named);

    // The clock's now as whole milliseconds since the epoch.
    std::int64_t now_milliseconds() const;

    // The description of a table bucket: "arn", "createdAt", "name", "ownerAccountId",
    // "tableBucketId", "type" ("customer").
    nlohmann::json bucket_output(const TableBucket& bucket) const;

    // The clock's now in RFC 3339 with the offset "+00:00".
    std::string now_text() const;

    const std::string& account() const { return account_; }
    const TableWarehouses& s3() const;
    const ids::IdSource& ids() const { return *ids_; }
    const std::shared_ptr<partitions::link::RegionLink>& region_link() const {
        return region_link_;
    }
    // Null until `with_replication_authorizer`.
    const std::shared_ptr<const ReplicationAuthorizer>& replication_authorizer() const {
        return replication_authorizer_;
    }

    // The Iceberg metadata files in the backing buckets (metadata_files.hpp).
    MetadataFiles& metadata_files() const { return *metadata_files_; }
    // The bucket metrics documents the worker writes (bucket_metrics.hpp).
    BucketMetrics& bucket_metrics() const { return *bucket_metrics_; }

    // One pass of the worker in one transaction: the due snapshot expiries, the replication of
    // every replicated table, the due bucket metrics. Answers the number of changes (expired
    // tables, replicas made or given a new version, metrics documents). Throws the first error,
    // with nothing of the pass kept and the files it wrote deleted.
    std::uint64_t run_pending();
    // The worker: `run_pending` on `runner`, 1 s after each pass, while the store lives.
    static void start_worker(const std::shared_ptr<TableStore>& store,
                             std::shared_ptr<const loops::Pace> pace,
                             std::shared_ptr<background::Background> runner);

  private:
    // `transact` with the book in view (the worker reads its index).
    nlohmann::json transact_with(
        const std::function<nlohmann::json(const Book& book, Change& change)>& step);

    // Reads the current metadata file of every table, in key order; one that does not read is
    // logged with its table's key and the load goes on (that table's operations then meet the
    // same error).
    void check_current_metadata();

    std::string account_;
    std::shared_ptr<const TableWarehouses> s3_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<partitions::link::RegionLink> region_link_;
    std::shared_ptr<const ReplicationAuthorizer> replication_authorizer_;
    engine::LoggedState<Book> state_;
    std::unique_ptr<MetadataFiles> metadata_files_;
    std::unique_ptr<BucketMetrics> bucket_metrics_;
};

}  // namespace quoravin::services::s3tables
