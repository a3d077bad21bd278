// The replication a table follows, which the catalog's work index, the replication settings and
// the worker's pass all read the same way. A function of the records; safe from any thread.
#pragma once

#include <optional>

#include "models/s3tables/catalog.hpp"

namespace quoravin::services::s3tables {

// The replication `table` of `bucket` follows: the bucket's (with the table's destination
// statuses while its copy has the same version) when it inherits, else its own or the
// bucket's. None for a replica.
std::optional<models::s3tables::Replication> effective_replication(
    const models::s3tables::TableBucket& bucket, const models::s3tables::Table& table);

}  // namespace quoravin::services::s3tables
