/*
 * Wires the DynamoDB service together: checks the required collaborators, makes the components
 * around a reference to the service itself, then fills in the shared state they reach through it.
 * The order of that state matters, since the footprint and the catalog are handed to parts built
 * after them. The builders later replace single collaborators.
 */
#include "services/dynamodb/dynamodb.hpp"

#include <stdexcept>

#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/expiry/expiry.hpp"
#include "services/dynamodb/exports/component.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/partiql/component.hpp"
#include "services/dynamodb/journal/deleted_journals.hpp"
#include "services/dynamodb/replicas/component.hpp"
#include "services/dynamodb/replicas/legacy/global_tables.hpp"
#include "services/dynamodb/table_state/replication.hpp"
#include "services/dynamodb/streams/component.hpp"
#include "services/dynamodb/streams/streams.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/table_settings/settings.hpp"
#include "services/dynamodb/vault/vault.hpp"

namespace quoravin::services::dynamodb {

namespace {

// The parts after their collaborators were checked, so that nothing is built on a missing one.
DynamoDbParts checked(DynamoDbParts parts) {
    // Runs before the base class is initialised, so a missing part throws before any component or
    // state exists; with several missing, the first in this order is named.
    if (!parts.ids) throw std::invalid_argument("DynamoDb needs an identifier source");
    if (!parts.clock) throw std::invalid_argument("DynamoDb needs a clock");
    if (!parts.background) throw std::invalid_argument("DynamoDb needs a background runner");
    return parts;
}

}  // namespace

// The components receive the service while its catalog, footprint and other state are still null,
// so their constructors must only keep the reference.
DynamoDb::DynamoDb(DynamoDbParts parts)
    : DynamoDbComponents(checked(std::move(parts))),
      tables_(std::make_unique<Tables>(*this)),
      settings_(std::make_unique<TableSettings>(*this)),
      items_(std::make_unique<Items>(*this)),
      statements_(std::make_unique<Statements>(*this)),
      streaming_(std::make_unique<Streaming>(*this)),
      replicas_(std::make_unique<Replicas>(*this)),
      backups_(std::make_unique<Backups>(*this)),
      jobs_(std::make_unique<Jobs>(*this)) {
    // Comes before the vault, the streams and the replication carrier, which would otherwise be
    // given a null footprint.
    footprint_ = std::make_shared<footprint::Footprint>(parts_.limits.max_bytes);
    vault_ = std::make_shared<vault::Vault>(footprint_);
    deleted_ = std::make_shared<pitr::DeletedJournals>();
    catalog_ = std::make_shared<catalog::Catalog>(parts_.limits.max_tables);
    global_tables_ = std::make_shared<replicas::legacy::GlobalTables>();
    streams_ = std::make_shared<streams::Streams>(
        parts_.clock,
        parts_.iterator_key ? streams::iterators::IteratorKey::of(*parts_.iterator_key)
                            : streams::iterators::IteratorKey::drawn(),
        footprint_);
    expiry_ = std::make_shared<expiry::Expiry>(catalog_, parts_.clock);
    // Installs a default link without a pace, so `replication()` is set even when the assembly
    // never calls the builder; needs the catalog and the footprint in place.
    with_region_link(std::make_shared<partitions::link::OpenLink>(parts_.background));
    components_ = Components{tables_.get(),    settings_.get(), items_.get(),   statements_.get(),
                             streaming_.get(), replicas_.get(), backups_.get(), jobs_.get()};
}

// The components are destroyed before the base class's members, so the shared state still exists
// while they go.
DynamoDb::~DynamoDb() = default;

DynamoDb& DynamoDb::with_region_link(std::shared_ptr<partitions::link::RegionLink> link,
                                     std::shared_ptr<const loops::Pace> pace) {
    // Makes a new carrier and leaves the old one unchanged: whoever already holds the earlier
    // pointer keeps using the earlier link.
    replication_ = std::make_shared<replicas::replication::Replication>(
        catalog_, std::move(link), parts_.clock, parts_.background, std::move(pace), footprint_);
    return *this;
}

DynamoDb& DynamoDb::with_destinations(std::shared_ptr<invocation::DestinationWriter> writer,
                                      std::shared_ptr<const loops::Pace> pace,
                                      std::chrono::milliseconds linger) {
    destinations_ = DynamoDbDestinations{std::move(writer), std::move(pace), linger};
    return *this;
}

DynamoDb& DynamoDb::with_objects(DynamoDbObjects objects) {
    objects_ = std::move(objects);
    return *this;
}

}  // namespace quoravin::services::dynamodb
