/*
 * Chooses the replication that applies to one table and returns it by value, so a caller can
 * change the result without touching the catalog's records.
 */
#include "services/s3tables/replication.hpp"

namespace quoravin::services::s3tables {

std::optional<models::s3tables::Replication> effective_replication(
    const models::s3tables::TableBucket& bucket, const models::s3tables::Table& table) {
    if (table.replica_source) return std::nullopt;
    if (!table.inherited_replication && table.replication) return table.replication;
    if (!bucket.replication) return std::nullopt;
    auto copy = *bucket.replication;
    // After the bucket's version moves on, the table's statuses describe an older configuration
    // and are left out.
    if (table.inherited_replication && table.replication &&
        table.replication->version == copy.version) {
        copy.destinations = table.replication->destinations;
    }
    return copy;
}

}  // namespace quoravin::services::s3tables
