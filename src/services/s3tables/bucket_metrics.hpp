// BucketMetrics: the metrics documents the S3 Tables worker writes for table buckets, measured
// from their tables' current Iceberg metadata files, with the counts of each file kept while it
// stays the same object. A component of the store (`TableStore`, table_store.hpp), which hands
// it its S3 service, metadata files and clock; used by the worker's pass only, which runs one at
// a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "services/s3tables/book.hpp"

namespace quoravin::services::clock {
class Clock;
}
namespace quoravin::services::invocation {
class TableWarehouses;
}

namespace quoravin::services::s3tables {

class MetadataFiles;

class BucketMetrics {
  public:
    // `files` must outlive the object; `s3` may be null (a measure then throws as
    // `warehouses` does).
    BucketMetrics(std::shared_ptr<const invocation::TableWarehouses> s3, const MetadataFiles& files,
                  std::shared_ptr<const clock::Clock> clock)
        : s3_(std::move(s3)), files_(files), clock_(std::move(clock)) {}
    BucketMetrics(const BucketMetrics&) = delete;
    BucketMetrics& operator=(const BucketMetrics&) = delete;

    // The metrics document of `bucket`: its table count and the record and data file counts of
    // its tables' current snapshots. Throws 400 for a negative or overflowing count and the
    // errors of reading a metadata file.
    nlohmann::json measure(const TableBucket& bucket);

  private:
    std::shared_ptr<const invocation::TableWarehouses> s3_;
    const MetadataFiles& files_;
    std::shared_ptr<const clock::Clock> clock_;
    // The counts `measure` took from a table's current metadata file, by table ARN: reused while
    // the file's location, version and ETag stay.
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
