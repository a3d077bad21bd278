#include "services/dynamodb/dynamodb.hpp"

#include <stdexcept>

#include "models/dynamodb/messages.hpp"

namespace quoravin::services::dynamodb {

namespace messages = models::dynamodb::messages;

DynamoDb::DynamoDb(DynamoDbParts parts)
    : parts_(std::move(parts)), catalog_(std::make_shared<catalog::Catalog>()) {
    if (!parts_.ids) throw std::invalid_argument("DynamoDb needs an identifier source");
    if (!parts_.clock) throw std::invalid_argument("DynamoDb needs a clock");
    if (!parts_.background) throw std::invalid_argument("DynamoDb needs a background runner");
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
