#include "services/dynamodb/dynamodb.hpp"

#include <stdexcept>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/expiry/expiry.hpp"
#include "services/dynamodb/pitr/deleted_journals.hpp"
#include "services/dynamodb/vault/vault.hpp"
#include "services/dynamodb/recent/recent.hpp"
#include "services/dynamodb/replicas/legacy/global_tables.hpp"
#include "services/dynamodb/replicas/replication.hpp"
#include "services/dynamodb/streams/streams.hpp"
#include "services/dynamodb/transact_actions/transact_actions.hpp"

namespace quoravin::services::dynamodb {

namespace messages = models::dynamodb::messages;

DynamoDb::DynamoDb(DynamoDbParts parts)
    : parts_(std::move(parts)),
      vault_(std::make_shared<vault::Vault>()),
      deleted_(std::make_shared<pitr::DeletedJournals>()),
      footprint_(std::make_shared<footprint::Footprint>(parts_.limits.max_bytes)),
      catalog_(std::make_shared<catalog::Catalog>(parts_.limits.max_tables)),
      global_tables_(std::make_shared<replicas::legacy::GlobalTables>()) {
    if (!parts_.ids) throw std::invalid_argument("DynamoDb needs an identifier source");
    if (!parts_.clock) throw std::invalid_argument("DynamoDb needs a clock");
    if (!parts_.background) throw std::invalid_argument("DynamoDb needs a background runner");
    streams_ = std::make_shared<streams::Streams>(
        parts_.clock, parts_.iterator_key ? streams::iterators::IteratorKey::of(*parts_.iterator_key)
                                          : streams::iterators::IteratorKey::drawn(),
        footprint_);
    transact_tokens_ = std::make_shared<TransactTokens>(parts_.clock);
    statement_tokens_ = std::make_shared<StatementTokens>(parts_.clock);
    expiry_ = std::make_shared<expiry::Expiry>(catalog_, parts_.clock);
    with_region_link(std::make_shared<partitions::link::OpenLink>(parts_.background));
}

DynamoDb& DynamoDb::with_region_link(std::shared_ptr<partitions::link::RegionLink> link,
                                     std::shared_ptr<const loops::Pace> pace) {
    replication_ = std::make_shared<replicas::replication::Replication>(
        catalog_, std::move(link), parts_.clock, parts_.background, std::move(pace));
    return *this;
}

TableSet DynamoDb::resolved_tables(const Region& region,
                                   const std::vector<const TableRef*>& refs) const {
    TableSet out;
    for (const TableRef* ref : refs) {
        // Checked before the name, so another region's table never passes for this one's.
        if (const auto* arn = ref->arn(); arn != nullptr && arn->region.name() != region.name()) {
            throw messages::resource_not_found();
        }
        if (out.contains(ref->table())) continue;
        out.emplace(ref->table(), active_table(region, ref->table()));
    }
    return out;
}

void DynamoDb::activate_later(SharedTable table, TableStatus expected) const {
    parts_.background->submit_correlated([table = std::move(table), expected] {
        auto locked = table->lock();
        // A table deleted, or already activated, in the meantime stays as it is.
        if (locked->description.status != expected) return;
        locked->description = locked->description.activated(expected == TableStatus::UPDATING);
    });
}

SharedTable DynamoDb::active_table(const Region& region, const TableName& name) const {
    auto table = catalog_->find(region, name);
    if (table) {
        const auto status = table->read()->description.status;
        if (status == TableStatus::ACTIVE || status == TableStatus::UPDATING) return table;
    }
    throw messages::resource_not_found();
}

}  // namespace quoravin::services::dynamodb
