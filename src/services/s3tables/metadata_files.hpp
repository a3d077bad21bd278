// MetadataFiles: the Iceberg metadata files of S3 Tables in the backing buckets: the first
// document of a table, its write as a new file, the checked read of a committed one and of the
// files it references. A component of the store (`TableStore`, table_store.hpp), which hands it
// its S3 service, identifier source and clock; iceberg.hpp has the document rules. Safe from any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "services/s3tables/book.hpp"

namespace quoravin::services::clock {
class Clock;
}
namespace quoravin::services::ids {
class IdSource;
}
namespace quoravin::services::invocation {
class TableWarehouses;
}

namespace quoravin::services::s3tables {

// The S3 service that holds the warehouses. Throws "InternalFailure" "S3 Tables has no S3
// service" (500) without one.
const invocation::TableWarehouses& warehouses(
    const std::shared_ptr<const invocation::TableWarehouses>& s3);

class MetadataFiles {
  public:
    // `s3` may be null: then every file read or write throws as `warehouses` does.
    MetadataFiles(std::shared_ptr<const invocation::TableWarehouses> s3,
                  std::shared_ptr<const ids::IdSource> ids,
                  std::shared_ptr<const clock::Clock> clock)
        : s3_(std::move(s3)), ids_(std::move(ids)), clock_(std::move(clock)) {}
    MetadataFiles(const MetadataFiles&) = delete;
    MetadataFiles& operator=(const MetadataFiles&) = delete;

    // The first metadata document of the table `id` at `warehouse` from CreateTable's
    // "metadata": one unpartitioned, unsorted schema without snapshots. Throws 400 for a bad
    // schema, "NotImplementedException" (501) for a partition layout, a write order or a nested
    // field type.
    nlohmann::json initial_metadata(const std::string& id, const std::string& warehouse,
                                    const nlohmann::json& metadata) const;
    // Writes `document` as a new file "<warehouse>/metadata/<uuid>.metadata.json" of `table`
    // (never over an existing object) and answers its location; S3's errors pass through.
    // With `version`, the S3 version id of the written object is put there.
    std::string write_metadata(const Table& table, const nlohmann::json& document,
                               std::optional<std::string>* version = nullptr) const;
    // The checked document of the metadata file at `location` of `table`. Throws
    // "AccessDeniedException" "Metadata must be inside this table's metadata prefix" (403),
    // "BadRequestException" "Iceberg metadata exceeds 16 MiB" (413) for a larger object before
    // it is read, 400 for a location or document that does not pass, and S3's errors.
    nlohmann::json read_metadata(const std::string& location, const Table& table) const;
    // Throws "AccessDeniedException" "Iceberg file references must remain in the table
    // warehouse" (403) for a reference outside `table`'s warehouse, 400 for a bad location and
    // S3's "NoSuchKey" (404) for a missing object.
    void validate_file_reference(const std::string& reference, const Table& table) const;

  private:
    std::shared_ptr<const invocation::TableWarehouses> s3_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
};

}  // namespace quoravin::services::s3tables
