/*
 * Turns the part of a global settings request that concerns one member table into a TableUpdate,
 * then puts it through the same rules and apply steps as UpdateTable. The billing mode the table
 * will end up with is settled first, because it decides whether capacities are forbidden, required
 * or optional. Only real differences enter the update, and if there are none the table is returned
 * as it is.
 */
#include "services/dynamodb/replicas/settings/settings.hpp"

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/indexes/indexes.hpp"
#include "services/dynamodb/table_rules/table_rules.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/updates/updates.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::replicas::settings {

namespace messages = models::dynamodb::messages;

TableDescription settings_applied(const TableDescription& table,
                                  const GlobalSettingsUpdate& request, Instant now) {
    if (table.status != TableStatus::ACTIVE) throw tables::in_use(table);
    // Read capacity is given per region, while write capacity is one value for the whole global
    // table. It stays empty if the request has no entry for this region.
    std::optional<std::int64_t> read;
    for (const auto& replica : request.replica_settings) {
        if (replica.region_name == table.region.name()) {
            read = replica.read_capacity_units;
            break;
        }
    }
    const auto& write = request.write_capacity_units;
    const BillingMode mode = request.billing_mode.value_or(table.billing_mode);
    const auto& current = table.provisioned_throughput;

    TableUpdate update;
    if (mode == BillingMode::PAY_PER_REQUEST) {
        if (read || write) {
            throw messages::invalid_parameter(
                "Neither ReadCapacityUnits nor WriteCapacityUnits can be specified when "
                "BillingMode is PAY_PER_REQUEST");
        }
    } else if (table.billing_mode == BillingMode::PAY_PER_REQUEST) {
        // A table leaving on-demand billing has no earlier capacities to fall back on, so both
        // must be given.
        if (!read || !write) {
            throw messages::invalid_parameter(
                "ProvisionedThroughput must be specified when BillingMode is PROVISIONED");
        }
        update.provisioned_throughput = Throughput{*read, *write};
    } else {
        // A capacity not given keeps its current value: with 5 read and 5 write units, a request
        // for 10 write units gives 5 and 10. A request for 5 write units changes nothing, and no
        // throughput enters the update.
        const Throughput next{
            read.value_or(static_cast<std::int64_t>(current.read_capacity_units)),
            write.value_or(static_cast<std::int64_t>(current.write_capacity_units))};
        if (static_cast<std::uint64_t>(next.read_capacity_units) != current.read_capacity_units ||
            static_cast<std::uint64_t>(next.write_capacity_units) != current.write_capacity_units)
            update.provisioned_throughput = next;
    }
    if (request.billing_mode && *request.billing_mode != table.billing_mode)
        update.billing_mode = request.billing_mode;
    if (!update.billing_mode && !update.provisioned_throughput) return table;

    table_rules::update_request(update);
    auto next = updates::apply(table, update, {}, now);
    return indexes::changed(table, next, update, now);
}

}  // namespace quoravin::services::dynamodb::replicas::settings
