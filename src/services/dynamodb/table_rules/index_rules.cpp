/*
 * Checks requested indexes and turns them into specs with typed keys, then describes a spec as
 * stored index data. For a new table, created checks the lists as a whole, then passes each entry
 * to local or global, which share the key and projection checks. For an update, update_request
 * checks only how the entries combine. Refusals are thrown, so a returned spec has passed the
 * checks here, and the order of the checks decides which error a request with several faults gets.
 */
#include "services/dynamodb/table_rules/index_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <type_traits>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/table_rules/schema_rules.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::index_rules {

namespace messages = models::dynamodb::messages;

namespace {

constexpr std::size_t global_limit = 20;
constexpr std::size_t local_limit = 5;

// Keeps the order of the request, for use in the error text.
std::vector<AttributeName> definition_names(const std::vector<AttributeDefinition>& definitions) {
    std::vector<AttributeName> out;
    out.reserve(definitions.size());
    for (const auto& one : definitions) out.push_back(one.name);
    return out;
}

}  // namespace

// The table's ARN is passed in because a spec knows nothing of its table; the index ARN is that
// ARN plus /index/ and the name.
IndexDescription IndexSpec::described(std::string_view table_arn, IndexStatus status) const {
    IndexDescription out;
    out.name = name;
    out.arn = fmt::format("{}/index/{}", table_arn, name);
    out.kind = kind;
    out.key_schema = key_schema;
    out.projection = projection;
    // Only a global index has capacity of its own, so a local one is left without any. A global
    // index without requested units, as on an on-demand table, still gets a default value rather
    // than none.
    if (kind == IndexKind::Global) {
        models::dynamodb::throughput::ProvisionedThroughput units;
        if (provisioned_throughput) {
            units.read_capacity_units =
                static_cast<std::uint64_t>(provisioned_throughput->read_capacity_units);
            units.write_capacity_units =
                static_cast<std::uint64_t>(provisioned_throughput->write_capacity_units);
        }
        out.provisioned_throughput = units;
    }
    out.backfilling = false;
    out.status = status;
    out.on_demand_throughput = on_demand_throughput;
    return out;
}

KeySchema index_schema(const std::vector<KeySchemaElement>& elements,
                       const std::vector<AttributeDefinition>& definitions) {
    // Collects every undefined key before throwing, so one error names them all: with keys Album
    // and Genre and only Album defined, the list holds Genre. This runs before typed_schema, which
    // takes the key types from the definitions.
    std::vector<AttributeName> missing;
    for (const auto& element : elements) {
        const bool defined = std::any_of(definitions.begin(), definitions.end(),
                                         [&](const auto& one) { return one.name == element.name; });
        if (!defined) missing.push_back(element.name);
    }
    if (!missing.empty()) throw messages::keys_not_defined(missing, definition_names(definitions));
    schema_rules::key_structure(elements);
    return schema_rules::typed_schema(elements, definitions);
}

IndexProjection projection(const RequestedProjection& requested) {
    if (!requested.type) throw messages::invalid_parameter("Unknown ProjectionType: null");
    IndexProjection out;
    out.type = *requested.type;
    if (out.type == ProjectionType::INCLUDE) {
        if (requested.non_key_attributes) out.non_key_attributes = *requested.non_key_attributes;
        return out;
    }
    // Tests whether a list was given, not whether it has entries, so even an empty list is refused
    // for a type other than INCLUDE.
    if (requested.non_key_attributes) {
        throw messages::invalid_parameter(
            fmt::format("ProjectionType is {}, but NonKeyAttributes is specified",
                        models::dynamodb::index::name(out.type)));
    }
    return out;
}

// A local index shares the table's hash key and must add a range key of its own. The table's range
// key is checked first, so a hash-only table gets that error whatever else is wrong with the
// index.
IndexSpec local(const NewIndex& index, const KeySchema& table_schema,
                const std::vector<AttributeDefinition>& definitions) {
    if (!table_schema.range) {
        throw messages::invalid_parameter(
            "Table KeySchema does not have a range key, which is required when specifying a "
            "LocalSecondaryIndex");
    }
    IndexSpec out;
    out.kind = IndexKind::Local;
    out.name = index.name;
    out.key_schema = index_schema(index.key_schema, definitions);
    out.projection = projection(index.projection);
    if (out.key_schema.hash.name != table_schema.hash.name) {
        throw messages::indexes::local_index_hash_mismatch(index.name, out.key_schema.hash.name,
                                                            table_schema.hash.name);
    }
    if (!out.key_schema.range) throw messages::indexes::local_index_without_range(index.name);
    return out;
}

// The billing mode decides about capacity units: on demand they must be absent, otherwise they
// must be present and within bounds. Unlike a local index, a global one may have any defined hash
// key and needs no range key.
IndexSpec global(const NewIndex& index, const std::vector<AttributeDefinition>& definitions,
                 bool pay_per_request) {
    IndexSpec out;
    out.kind = IndexKind::Global;
    out.name = index.name;
    out.key_schema = index_schema(index.key_schema, definitions);
    out.projection = projection(index.projection);
    if (pay_per_request) {
        if (index.provisioned_throughput) {
            throw messages::indexes::index_throughput_on_demand(index.name);
        }
    } else {
        if (!index.provisioned_throughput) {
            throw messages::indexes::index_throughput_required(index.name);
        }
        schema_rules::throughput_bounds(*index.provisioned_throughput);
    }
    out.provisioned_throughput = index.provisioned_throughput;
    out.on_demand_throughput = index.on_demand_throughput;
    return out;
}

// The caller passes the table's schema already typed, as local indexes are compared with it.
std::vector<IndexSpec> created(const NewTable& table, const KeySchema& table_schema,
                               bool pay_per_request) {
    const auto& globals = table.global_indexes;
    const auto& locals = table.local_indexes;
    // A list that is absent is fine; one that is present but empty is an error.
    if (globals && globals->empty()) {
        throw messages::invalid_parameter("List of GlobalSecondaryIndexes is empty");
    }
    if (locals && locals->empty()) {
        throw messages::invalid_parameter("List of LocalSecondaryIndexes is empty");
    }
    // The limit itself is allowed: 20 global indexes pass and 21 are refused.
    if (globals && globals->size() > global_limit) {
        throw messages::invalid_parameter(fmt::format(
            "GlobalSecondaryIndex count exceeds the per-table limit of {}", global_limit));
    }
    if (locals && locals->size() > local_limit) {
        throw messages::invalid_parameter(fmt::format(
            "Number of LocalSecondaryIndexes exceeds per-table limit of {}", local_limit));
    }
    // One set serves both kinds, so a global and a local index cannot share a name either.
    // Pointers to the optional lists let one loop read both without copying.
    std::set<IndexName> names;
    for (const auto* list : {&globals, &locals}) {
        if (!*list) continue;
        for (const auto& index : **list) {
            if (!names.insert(index.name).second) {
                throw messages::invalid_parameter(
                    fmt::format("Duplicate index name: {}", index.name));
            }
        }
    }
    // Local indexes are checked before global ones but placed after them in the result. When both
    // kinds have a fault, the local one is reported.
    std::vector<IndexSpec> local_specs;
    if (locals) {
        for (const auto& index : *locals) {
            local_specs.push_back(local(index, table_schema, table.attribute_definitions));
        }
    }
    std::vector<IndexSpec> out;
    if (globals) {
        for (const auto& index : *globals) {
            out.push_back(global(index, table.attribute_definitions, pay_per_request));
        }
    }
    out.insert(out.end(), local_specs.begin(), local_specs.end());
    return out;
}

// Creates and deletes count as online work, and at most one is allowed; updates of existing
// indexes are not limited in number here.
void update_request(const std::vector<IndexUpdate>& updates) {
    std::size_t online = 0;
    for (const auto& update : updates) {
        if (!std::holds_alternative<models::dynamodb::index::UpdateIndex>(update)) ++online;
    }
    if (online > 1) {
        throw messages::indexes::online_index_limit();
    }
    // Catches what the count lets through: two updates of the same index, or a create and an
    // update of one name, where only the create is counted.
    std::set<IndexName> names;
    for (const auto& update : updates) {
        // A create holds its name inside the new index, the other kinds hold it directly. The
        // stated return type yields a reference into the entry instead of a copy.
        const IndexName& name = std::visit(
            [](const auto& entry) -> const IndexName& {
                using Entry = std::decay_t<decltype(entry)>;
                if constexpr (std::is_same_v<Entry, models::dynamodb::index::CreateIndex>) {
                    return entry.index.name;
                } else {
                    return entry.name;
                }
            },
            update);
        if (!names.insert(name).second) {
            throw messages::invalid_parameter(fmt::format(
                "Only one global secondary index update per index is allowed simultaneously. "
                "Index: {}",
                name));
        }
    }
}

}  // namespace quoravin::services::dynamodb::index_rules
