// The committed metadata document of one table, as the S3 metadata reports read it to learn who
// made the table.
#include <optional>

#include "services/s3tables/metadata_files.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

nlohmann::json TableStore::committed_metadata(const std::string& region, const TableNamed& named) {
    std::optional<Table> found;
    const Call call{*this, "GetTable", region};
    in_table(call, named, [&](Change&, const EntryKey&, const TableBucket&, const Table& table) {
        found = table;
        return nlohmann::json::object();
    });
    if (!found || !found->metadata) return nlohmann::json::object();
    return metadata_files_->read_metadata(*found->metadata, *found);
}

}  // namespace quoravin::services::s3tables
