/*
 * Tells whether an UpdateTable request asks for more than replica updates.
 */
#include "models/dynamodb/requests.hpp"

namespace quoravin::models::dynamodb::requests {

bool TableUpdate::changes_table() const {
    // Presence counts, not the value: deletion_protection sent as false still makes this true.
    return billing_mode || provisioned_throughput || stream || sse || table_class ||
           on_demand_throughput || attribute_definitions || !index_updates.empty() || consistency ||
           !vector_index_updates.empty() || deletion_protection;
}

}  // namespace quoravin::models::dynamodb::requests
