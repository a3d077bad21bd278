/*
 * Works out the description of a restored table from a source description and the caller's
 * overrides, using nothing but its arguments. The billing mode is settled first, because capacity,
 * on-demand limits and index throughput depend on it. Then the indexes are chosen, and after them
 * the attribute definitions their keys need. An override that is given takes the place of the
 * source's value. Refusals over capacity and indexes are thrown before the new description is
 * begun.
 */
#include "services/dynamodb/restore_rules/restore_rules.hpp"

#include <algorithm>

#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/messages/backups.hpp"
#include "services/dynamodb/table_rules/table_rules.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::restore_rules {

namespace errors = models::dynamodb::messages;

namespace {

// The most units a restored table may be given.
constexpr std::int64_t restore_capacity_bound = 1'000'000'000'000;

// Descriptions count units unsigned while an index specification takes signed ones, hence the
// casts. An index without throughput gives nullopt, not zeros.
std::optional<Throughput> own_throughput(const IndexDescription& index) {
    if (!index.provisioned_throughput) return std::nullopt;
    return Throughput{static_cast<std::int64_t>(index.provisioned_throughput->read_capacity_units),
                      static_cast<std::int64_t>(index.provisioned_throughput->write_capacity_units)};
}

}  // namespace

// Turns a described index back into a specification, leaving its old ARN and status behind so that
// it can be described afresh for the new table.
IndexSpec spec_of(const IndexDescription& index, const std::optional<Throughput>& throughput) {
    IndexSpec out;
    out.kind = index.kind;
    out.name = index.name;
    out.key_schema = index.key_schema;
    out.projection = index.projection;
    out.provisioned_throughput = throughput;
    // On-demand limits are carried over only when no provisioned units are given. A local index
    // gets neither.
    if (!throughput && index.kind == IndexKind::Global) {
        out.on_demand_throughput = index.on_demand_throughput;
    }
    return out;
}

// An override may leave indexes out or change their throughput, but not redefine them. If the
// source has ByYear keyed on Year, a ByYear keyed on Label is refused, as is any name the source
// lacks. The override itself is returned, so its throughput is the one used.
IndexSpec matching(const std::vector<IndexDescription>& source, IndexSpec override_spec) {
    const bool found = std::any_of(source.begin(), source.end(), [&](const IndexDescription& index) {
        return index.name == override_spec.name && index.kind == override_spec.kind &&
               index.key_schema == override_spec.key_schema &&
               index.projection == override_spec.projection;
    });
    if (!found) throw errors::backups::override_index_mismatch(override_spec.name);
    return override_spec;
}

// Names may repeat: a table on Artist and Title with a local index on Artist and Label gives
// Artist, Title, Artist, Label. The list is only searched, so repeats do no harm.
std::vector<models::dynamodb::AttributeName> used_definitions(const KeySchema& key_schema,
                                                              const std::vector<IndexSpec>& kept) {
    std::vector<models::dynamodb::AttributeName> out;
    const auto add = [&](const KeySchema& schema) {
        out.push_back(schema.hash.name);
        if (schema.range) out.push_back(schema.range->name);
    };
    add(key_schema);
    for (const auto& spec : kept) add(spec.key_schema);
    return out;
}

TableDescription restored(const TableDescription& source, const RestoreOverrides& overrides,
                          const Identity& identity, RestoreSummary summary) {
    const BillingMode billing = overrides.billing_mode.value_or(source.billing_mode);
    const bool on_demand = billing == BillingMode::PAY_PER_REQUEST;

    models::dynamodb::throughput::ProvisionedThroughput capacity;
    // An on-demand table takes no capacity override, and `capacity` keeps its initial value. The
    // source's units are not looked at.
    if (on_demand) {
        if (overrides.provisioned_throughput) {
            throw errors::invalid_parameter(
                "Neither ReadCapacityUnits nor WriteCapacityUnits can be specified when "
                "BillingMode is PAY_PER_REQUEST");
        }
    } else if (const auto& given = overrides.provisioned_throughput) {
        // The bound itself is allowed: 1'000'000'000'000 passes and one more is refused.
        if (given->read_capacity_units > restore_capacity_bound) {
            throw errors::throughput_out_of_bounds("ReadCapacityUnits", given->read_capacity_units);
        }
        if (given->write_capacity_units > restore_capacity_bound) {
            throw errors::throughput_out_of_bounds("WriteCapacityUnits",
                                                   given->write_capacity_units);
        }
        capacity.read_capacity_units = static_cast<std::uint64_t>(given->read_capacity_units);
        capacity.write_capacity_units = static_cast<std::uint64_t>(given->write_capacity_units);
    } else if (source.billing_mode == BillingMode::PROVISIONED) {
        capacity.read_capacity_units = source.provisioned_throughput.read_capacity_units;
        capacity.write_capacity_units = source.provisioned_throughput.write_capacity_units;
    } else {
        // An on-demand source has no units to fall back on, so changing it to PROVISIONED needs
        // them in the overrides.
        throw errors::invalid_parameter(
            "ReadCapacityUnits and WriteCapacityUnits must both be specified when BillingMode is "
            "PROVISIONED");
    }

    std::optional<models::dynamodb::throughput::OnDemandThroughput> limits;
    if (on_demand) {
        limits = overrides.on_demand_throughput ? overrides.on_demand_throughput
                                                : source.on_demand_throughput;
    } else if (overrides.on_demand_throughput) {
        // The result is not used; the call is there for the refusal it can throw. `limits` stays
        // empty for a provisioned table.
        table_rules::created_on_demand(false, *overrides.on_demand_throughput);
    }

    std::vector<IndexSpec> kept;
    // A list that is given is the full choice: an empty one drops every global index, while an
    // absent one keeps them all.
    if (const auto& globals = overrides.global_secondary_indexes) {
        for (const auto& index : *globals) {
            kept.push_back(matching(source.indexes,
                                    index_rules::global(index, source.attribute_definitions,
                                                        on_demand)));
        }
    } else {
        for (const auto& index : source.indexes) {
            if (index.kind != IndexKind::Global) continue;
            if (on_demand) {
                kept.push_back(spec_of(index, std::nullopt));
            } else if (source.billing_mode == BillingMode::PAY_PER_REQUEST) {
                // Reached when an on-demand source is restored as PROVISIONED with no list of
                // global indexes: the table may have been given units, but its indexes have none
                // to inherit. A source without global indexes never gets here.
                throw errors::invalid_parameter("ProvisionedThroughput must be specified for index: " +
                                                index.name);
            } else {
                kept.push_back(spec_of(index, own_throughput(index)));
            }
        }
    }
    // Decided apart from the global list, so overriding one kind leaves the other as in the
    // source.
    if (const auto& locals = overrides.local_secondary_indexes) {
        for (const auto& index : *locals) {
            kept.push_back(matching(source.indexes,
                                    index_rules::local(index, source.key_schema,
                                                       source.attribute_definitions)));
        }
    } else {
        for (const auto& index : source.indexes) {
            // Local indexes draw on the table's own throughput, so none is passed for them.
            if (index.kind == IndexKind::Local) kept.push_back(spec_of(index, std::nullopt));
        }
    }

    // DynamoDB wants definitions only for key attributes. If ByYear is dropped and no other key
    // uses Year, the definition of Year must go too.
    const auto used = used_definitions(source.key_schema, kept);
    // The list of replicas is not copied, so the new table starts with none even if the source had
    // some.
    TableDescription out;
    out.name = identity.name;
    out.arn = identity.arn;
    out.id = identity.id;
    out.region = identity.region;
    out.status = TableStatus::CREATING;
    out.created = identity.created;
    out.key_schema = source.key_schema;
    for (const auto& definition : source.attribute_definitions) {
        if (std::find(used.begin(), used.end(), definition.name) != used.end()) {
            out.attribute_definitions.push_back(definition);
        }
    }
    for (const auto& spec : kept) {
        // Described under the new table's ARN, not the source's, and CREATING like the table
        // itself.
        out.indexes.push_back(spec.described(identity.arn, IndexStatus::CREATING));
    }
    out.vector_indexes = source.vector_indexes;
    out.kms_key_arn = identity.kms_key_arn;
    out.restore_summary = std::move(summary);
    out.table_class = source.table_class;
    out.table_class_updated = source.table_class_updated;
    out.provisioned_throughput = capacity;
    out.billing_mode = billing;
    // A table restored as on-demand counts as switched at its creation, whatever time the source
    // had.
    if (on_demand) out.last_update_to_pay_per_request = identity.created;
    out.on_demand_throughput = limits;
    // Not inherited: a restore of a protected table can be deleted until protection is turned on
    // for it.
    out.deletion_protection = false;
    return out;
}

}  // namespace quoravin::services::dynamodb::restore_rules
