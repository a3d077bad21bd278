/*
 * Fills a default-constructed description field by field instead of copying the source whole, so
 * whatever is not assigned here, such as item counts and the replica view, starts at its default.
 * Indexes are the exception: they are copied and then reset one by one. The table ARN has to be
 * set before the index ARNs, which are built from it.
 */
#include "services/dynamodb/replicas/replica_table.hpp"

#include <algorithm>

#include "models/dynamodb/arns.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::replicas {

namespace {

// Carries over just the two capacity numbers; the throughput history stays at its defaults, so a
// source with decreases_today of 2 gives a replica with 0.
models::dynamodb::throughput::ProvisionedThroughput fresh_units(std::uint64_t read,
                                                                std::uint64_t write) {
    models::dynamodb::throughput::ProvisionedThroughput out;
    out.read_capacity_units = read;
    out.write_capacity_units = write;
    return out;
}

}  // namespace

TableDescription replica_table(const TableDescription& source, const ReplicaMember& entry,
                               const ReplicaTablePlace& place) {
    TableDescription out;
    out.name = source.name;
    out.arn = models::dynamodb::table_arn(place.region.name(), place.account, source.name);
    out.id = place.id;
    out.region = place.region;
    out.status = TableStatus::CREATING;
    out.created = place.now;
    out.key_schema = source.key_schema;
    out.attribute_definitions = source.attribute_definitions;
    out.billing_mode = source.billing_mode;
    if (source.billing_mode == BillingMode::PAY_PER_REQUEST) {
        // The on-demand clock starts at the replica's creation, not at the source's own switch.
        out.last_update_to_pay_per_request = place.now;
        out.provisioned_throughput = fresh_units(0, 0);
    } else {
        // The override replaces read units alone: a source at 10 read and 4 write with an override
        // of 25 gives 25 and 4.
        const auto read = entry.provisioned_read_override
                              ? static_cast<std::uint64_t>(*entry.provisioned_read_override)
                              : source.provisioned_throughput.read_capacity_units;
        out.provisioned_throughput =
            fresh_units(read, source.provisioned_throughput.write_capacity_units);
    }
    out.on_demand_throughput = source.on_demand_throughput;
    if (entry.on_demand_read_override) {
        // A source without on-demand limits leaves this empty, and it needs a value before the
        // read limit can be written through it.
        if (!out.on_demand_throughput) out.on_demand_throughput.emplace();
        out.on_demand_throughput->max_read_request_units = entry.on_demand_read_override;
    }
    if (entry.table_class_override) {
        out.table_class = entry.table_class_override;
    } else {
        out.table_class = source.table_class;
        out.table_class_updated = source.table_class_updated;
    }
    // The source only decides whether a key is set; its own ARN names a key of the source's region
    // and is not copied.
    if (source.kms_key_arn) out.kms_key_arn = place.kms_key_arn;
    out.indexes = source.indexes;
    for (auto& index : out.indexes) {
        index.arn = out.arn + "/index/" + index.name;
        index.status = TableStatus::CREATING;
        index.backfilling = false;
        index.item_count = 0;
        index.size_bytes = 0;
        if (index.provisioned_throughput)
            index.provisioned_throughput =
                fresh_units(index.provisioned_throughput->read_capacity_units,
                            index.provisioned_throughput->write_capacity_units);
    }
    std::copy_if(source.vector_indexes.begin(), source.vector_indexes.end(),
                 std::back_inserter(out.vector_indexes),
                 [](const auto& index) { return index.status != TableStatus::DELETING; });
    for (auto& index : out.vector_indexes) {
        index.item_count = 0;
        index.size_bytes = 0;
    }
    out.deletion_protection = false;
    return out;
}

}  // namespace quoravin::services::dynamodb::replicas
