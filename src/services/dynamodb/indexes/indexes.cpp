/*
 * Applies the index entries of an UpdateTable request to a working copy of the table description
 * and returns that copy. `changed` first settles what a billing mode switch means for the indexes,
 * then runs the entries in request order, so each one sees the indexes, statuses and attribute
 * definitions left by those before it. Sharing that copy is what makes the limits hold within one
 * request as well as between requests. A broken rule throws, which abandons the copy half-changed
 * and leaves the caller's descriptions alone.
 */
#include "services/dynamodb/indexes/indexes.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/table_rules/index_rules.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::indexes {

namespace messages = models::dynamodb::messages;

namespace {

// The largest capacity value accepted: `bounded` refuses only what lies above it.
constexpr std::int64_t max_units = 1'000'000'000'000;

ProvisionedThroughput units(std::uint64_t read, std::uint64_t write) {
    ProvisionedThroughput out;
    out.read_capacity_units = read;
    out.write_capacity_units = write;
    return out;
}

// Only an Update entry counts. get_if gives null for a Create or Delete entry, so a Delete of the
// same name does not satisfy the billing check.
bool names_update(const TableUpdate& update, const IndexName& name) {
    return std::any_of(update.index_updates.begin(), update.index_updates.end(),
                       [&](const auto& entry) {
                           const auto* found = std::get_if<UpdateIndex>(&entry);
                           return found != nullptr && found->name == name;
                       });
}

// Must run before the entries, while `out.indexes` does not yet hold this request's Creates.
// Leaving on-demand billing requires an Update entry for each global index; whether that entry
// carries throughput is checked later, in `update_one`. With the mode unchanged, neither branch
// runs.
void billing(const TableDescription& old, TableDescription& out, const TableUpdate& update) {
    if (old.billing_mode == BillingMode::PAY_PER_REQUEST &&
        out.billing_mode == BillingMode::PROVISIONED) {
        for (const auto& index : out.indexes) {
            if (index.kind == IndexKind::Global && !names_update(update, index.name)) {
                throw messages::indexes::index_throughput_required(index.name);
            }
        }
    } else if (old.billing_mode == BillingMode::PROVISIONED &&
               out.billing_mode == BillingMode::PAY_PER_REQUEST) {
        for (auto& index : out.indexes) {
            // Assigning a new value also drops the change times and counts of the old one. An
            // index without throughput stays without it.
            if (index.provisioned_throughput) index.provisioned_throughput = units(0, 0);
        }
    }
}

// UPDATING does not count as busy, so a throughput change can go beside a build or a removal.
// `create` and `delete_one` set the very statuses tested here, so a request with two Creates, or a
// Create and a Delete, fails at the second.
void one_online_change(const TableDescription& out) {
    const bool busy = std::any_of(out.indexes.begin(), out.indexes.end(), [](const auto& index) {
        return index.status == IndexStatus::CREATING || index.status == IndexStatus::DELETING;
    });
    if (busy) throw messages::indexes::online_index_limit();
}

// The global index a Update or Delete entry names, unless it is being deleted already.
IndexDescription& live_global(TableDescription& out, const IndexName& name) {
    // A local index of that name is reported as not found too. The reference returned points into
    // `out.indexes`, so it must not be kept across an append.
    const auto found = std::find_if(out.indexes.begin(), out.indexes.end(), [&](const auto& index) {
        return index.name == name && index.kind == IndexKind::Global &&
               index.status != IndexStatus::DELETING;
    });
    if (found == out.indexes.end()) {
        throw AwsError("ResourceNotFoundException",
                       fmt::format("Requested resource not found: Index: {} not found", name), 400);
    }
    return *found;
}

// Definitions match by name: an unknown one is appended, a repeat with the same type is ignored,
// another type is refused. The search runs over the growing `merged`, so a request that gives one
// new name two types is refused as well.
std::vector<AttributeDefinition> merged_definitions(const TableDescription& out,
                                                    const TableUpdate& update) {
    auto merged = out.attribute_definitions;
    if (!update.attribute_definitions) return merged;
    for (const auto& asked : *update.attribute_definitions) {
        const auto known = std::find_if(merged.begin(), merged.end(),
                                        [&](const auto& held) { return held.name == asked.name; });
        if (known == merged.end()) {
            merged.push_back(asked);
        } else if (known->type != asked.type) {
            throw messages::invalid_parameter(fmt::format(
                "Cannot change the type of attribute {}, which is already defined", asked.name));
        }
    }
    return merged;
}

void create(TableDescription& out, const CreateIndex& entry, const TableUpdate& update) {
    one_online_change(out);
    // Local indexes are left out of the count, which is taken before the append: with 19 global
    // indexes one more is let in, with 20 it is refused.
    const auto globals = static_cast<std::size_t>(
        std::count_if(out.indexes.begin(), out.indexes.end(),
                      [](const auto& index) { return index.kind == IndexKind::Global; }));
    if (globals >= max_global_indexes) {
        throw messages::invalid_parameter(fmt::format(
            "GlobalSecondaryIndex count exceeds the per-table limit of {}", max_global_indexes));
    }
    const auto& name = entry.index.name;
    // Compares names whatever the index kind, because `replaced` finds an index by name alone and
    // would overwrite two that shared one.
    if (std::any_of(out.indexes.begin(), out.indexes.end(),
                    [&](const auto& index) { return index.name == name; })) {
        throw messages::invalid_parameter(fmt::format("Duplicate index name: {}", name));
    }
    auto definitions = merged_definitions(out, update);
    // The key attributes of the new index may be defined by this same request, so the rules get
    // the merged definitions and not those still in `out`.
    const auto spec = index_rules::global(entry.index, definitions,
                                          out.billing_mode == BillingMode::PAY_PER_REQUEST);
    auto described = spec.described(out.arn, IndexStatus::CREATING);
    described.backfilling = true;
    out.indexes.push_back(std::move(described));
    out.attribute_definitions = std::move(definitions);
}

void bounded(std::string_view member, std::int64_t value) {
    if (value > max_units) throw messages::throughput_out_of_bounds(member, value);
}

void update_one(TableDescription& out, const TableDescription& old, const UpdateIndex& entry,
                Instant now) {
    // A copy, unlike the reference `delete_one` takes: the edits below reach `out` only through
    // `replaced` at the end.
    auto index = live_global(out, entry.name);
    if (out.billing_mode == BillingMode::PROVISIONED) {
        const auto& asked = entry.provisioned_throughput;
        if (!asked) throw messages::indexes::index_throughput_required(entry.name);
        bounded("ReadCapacityUnits", asked->read_capacity_units);
        bounded("WriteCapacityUnits", asked->write_capacity_units);
        const auto read = static_cast<std::uint64_t>(asked->read_capacity_units);
        const auto write = static_cast<std::uint64_t>(asked->write_capacity_units);
        // `changed_to` is used only when the table was provisioned before and the index holds
        // units. After a switch from on-demand the units start afresh, so no increase or decrease
        // is recorded at `now`.
        index.provisioned_throughput =
            old.billing_mode == BillingMode::PROVISIONED && index.provisioned_throughput
                ? index.provisioned_throughput->changed_to(read, write, now)
                : units(read, write);
    } else if (entry.provisioned_throughput) {
        throw messages::indexes::index_throughput_on_demand(entry.name);
    }
    // An empty OnDemandThroughput clears the index's limits, as it does the table's.
    if (const auto& limits = entry.on_demand_throughput) {
        index.on_demand_throughput = limits;
        if (!limits->max_read_request_units && !limits->max_write_request_units) {
            index.on_demand_throughput.reset();
        }
    }
    index.status = IndexStatus::UPDATING;
    out = replaced(out, index);
}

// The index stays in the list, marked DELETING, so its name remains taken.
void delete_one(TableDescription& out, const DeleteIndex& entry) {
    one_online_change(out);
    auto& index = live_global(out, entry.name);
    index.status = IndexStatus::DELETING;
    index.backfilling = false;
}

}  // namespace

TableDescription changed(const TableDescription& old, const TableDescription& updated,
                         const TableUpdate& update, Instant now) {
    TableDescription out = updated;
    billing(old, out, update);
    for (const auto& entry : update.index_updates) {
        std::visit(
            [&](const auto& action) {
                using Action = std::decay_t<decltype(action)>;
                // The last branch takes whatever is neither a Create nor an Update, which
                // `delete_one` accepts only as a DeleteIndex.
                if constexpr (std::is_same_v<Action, CreateIndex>) {
                    create(out, action, update);
                } else if constexpr (std::is_same_v<Action, UpdateIndex>) {
                    update_one(out, old, action, now);
                } else {
                    delete_one(out, action);
                }
            },
            entry);
    }
    return out;
}

// When no index has that name the result equals the input; nothing is appended.
TableDescription replaced(const TableDescription& description, const IndexDescription& index) {
    TableDescription out = description;
    for (auto& held : out.indexes) {
        if (held.name == index.name) held = index;
    }
    return out;
}

}  // namespace quoravin::services::dynamodb::indexes
