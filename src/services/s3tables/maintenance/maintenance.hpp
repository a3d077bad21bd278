// Maintenance: the maintenance and replication settings of S3 Tables and the bucket metrics the
// worker's pass writes: the checks of a maintenance setting and of a replication configuration
// (the role authorizer, the resource policies) and the measure of a bucket. Part of the store
// (`TableStore`, table_store.hpp), whose catalog, S3 service and links it uses. The checks are
// safe from any thread; `measure_bucket` keeps a cache and runs on the worker's pass only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/s3tables/book.hpp"

namespace quoravin::services::s3tables {

class TableStore;

class Maintenance {
  public:
    explicit Maintenance(const TableStore& store) : store_(store) {}
    Maintenance(const Maintenance&) = delete;
    Maintenance& operator=(const Maintenance&) = delete;

    // Throws 400 for a type other than "icebergCompaction" and "icebergSnapshotManagement", a
    // status other than "enabled" and "disabled" and an enabled snapshot setting of 0; 501 for
    // enabled compaction.
    void validate_maintenance(const std::string& type, const nlohmann::json& value) const;
    // Whether the replication `configuration` of `source` (the bucket `source_bucket` itself or
    // one of its tables) may be stored: the role authorizer (501 without one), the role, the
    // policies and the role's permissions on the source and on every destination, which must be
    // another bucket of the catalog (400, 404, 403).
    void validate_replication(const TableCatalog& catalog, const std::string& source_bucket,
                              const std::string& source, const nlohmann::json& configuration) const;
    // Throws "AccessDeniedException" "Table resource policy denies replication" (403) when a
    // bucket or table policy of `catalog` explicitly denies `role` the `action` on `resource`,
    // and the evaluator's errors.
    void replication_resource_check(const TableCatalog& catalog, std::string_view role,
                                    std::string_view action, std::string_view resource) const;
    // The metrics document of `bucket`: its table count and the record and data file counts of
    // its tables' current snapshots. Throws 400 for a negative or overflowing count and the
    // errors of reading a metadata file.
    nlohmann::json measure_bucket(const TableBucket& bucket);

  private:
    const TableStore& store_;
    // The counts `measure_bucket` took from a table's current metadata file, by table ARN:
    // reused while the file's location, version and ETag stay.
    struct MeasuredFile {
        std::string location;
        std::optional<std::string> version;
        std::string etag;
        std::int64_t records = 0;
        std::int64_t data_files = 0;
    };
    std::map<std::string, MeasuredFile> measured_;
};

}  // namespace quoravin::services::s3tables
