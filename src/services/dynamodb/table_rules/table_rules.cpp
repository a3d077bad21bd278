/*
 * Decides whether a new table or an UpdateTable request is well formed. creation runs its checks
 * in a fixed order, and since each throws on its first failure, that order decides which message a
 * request with several mistakes gets. The typed key schema made on the way feeds the index rules,
 * and the specs they return feed the definition count and the names handed to the vector index
 * rules. update_request sees the request alone, so it judges its shape and not how it fits the
 * existing table.
 */
#include "services/dynamodb/table_rules/table_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/table_rules/schema_rules.hpp"
#include "services/dynamodb/table_rules/vector_rules.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::table_rules {

namespace messages = models::dynamodb::messages;
using models::dynamodb::key::KeyType;

namespace {

bool defined(const std::vector<AttributeDefinition>& definitions, const AttributeName& name) {
    return std::any_of(definitions.begin(), definitions.end(),
                       [&](const auto& one) { return one.name == name; });
}

std::vector<AttributeName> names_of(const std::vector<AttributeDefinition>& definitions) {
    std::vector<AttributeName> out;
    for (const auto& one : definitions) out.push_back(one.name);
    return out;
}

// pay_per_request is false also when the request has no billing mode, so such a table needs
// throughput just like a provisioned one.
void billing(const NewTable& table, bool pay_per_request) {
    if (pay_per_request) {
        if (table.provisioned_throughput) {
            throw messages::invalid_parameter(
                "Neither ReadCapacityUnits nor WriteCapacityUnits can be specified when "
                "BillingMode is PAY_PER_REQUEST");
        }
        return;
    }
    if (!table.provisioned_throughput) {
        throw messages::invalid_parameter(
            "ReadCapacityUnits and WriteCapacityUnits must both be specified when BillingMode is "
            "PROVISIONED");
    }
    schema_rules::throughput_bounds(*table.provisioned_throughput);
}

// Refuses undefined keys and one name used for both keys, before key_structure runs. With the
// single key pk and the definition other, the message lists both names; with two keys, or with no
// definitions, it is the general one. So {pk, pk} gets the general message here and not
// key_structure's message for equal names.
void keys_defined(const NewTable& table) {
    std::vector<AttributeName> missing;
    for (const auto& element : table.key_schema) {
        if (!defined(table.attribute_definitions, element.name)) missing.push_back(element.name);
    }
    const bool repeated = table.key_schema.size() == 2 &&
                          table.key_schema[0].name == table.key_schema[1].name;
    if (missing.empty() && !repeated) return;
    if (!missing.empty() && table.key_schema.size() < 2 && !table.attribute_definitions.empty()) {
        throw messages::keys_not_defined(missing, names_of(table.attribute_definitions));
    }
    throw messages::key_without_definition();
}

// The distinct key names of the table and its indexes must be exactly the definitions.
void definition_count(const NewTable& table, const KeySchema& schema,
                      const std::vector<IndexSpec>& specs) {
    std::vector<AttributeName> gathered;
    const auto gather = [&](const KeySchema& keys) {
        // An absent range key gives a null pointer, which the loop skips; pointers let both names
        // share one loop without being copied.
        for (const auto* name : {&keys.hash.name, keys.range ? &keys.range->name : nullptr}) {
            if (name == nullptr) continue;
            if (std::find(gathered.begin(), gathered.end(), *name) == gathered.end()) {
                gathered.push_back(*name);
            }
        }
    };
    gather(schema);
    for (const auto& spec : specs) gather(spec.key_schema);
    // Comparing counts is enough, because every key has been found among the definitions by now: a
    // surplus means an unused definition or a name defined twice. Definitions pk and extra with
    // the single key pk give 1 against 2.
    if (gathered.size() == table.attribute_definitions.size()) return;
    if (specs.empty()) {
        throw messages::invalid_parameter(
            "Number of attributes in KeySchema does not exactly match number of attributes "
            "defined in AttributeDefinitions");
    }
    throw messages::indexes::unused_definitions(names_of(table.attribute_definitions), gathered);
}

}  // namespace

void created_stream(bool enabled, const std::optional<StreamViewType>& view_type) {
    if (enabled && !view_type) {
        throw messages::invalid_parameter("StreamViewType is required when StreamEnabled is true");
    }
    if (!enabled && view_type) {
        throw messages::invalid_parameter(
            "Table is being created with a stream disabled, UpdateViewType should not be "
            "specified");
    }
}

void created_on_demand(bool pay_per_request, const OnDemandThroughput& on_demand) {
    const auto& read = on_demand.max_read_request_units;
    const auto& write = on_demand.max_write_request_units;
    if (pay_per_request) {
        for (const auto& [value, member] : {std::pair{&read, "MaxReadRequestUnits"},
                                            std::pair{&write, "MaxWriteRequestUnits"}}) {
            // value points at an optional, so *value tests that a limit was given and **value
            // reads it. Thus -1 and 0 are refused, 5 passes and an absent limit is skipped.
            if (*value && **value <= 0) {
                throw messages::invalid_parameter(fmt::format(
                    "Requested {} for OnDemandThroughput for table is outside of valid range",
                    member));
            }
        }
        return;
    }
    // An object with neither limit set passes on a provisioned table. With both set, the read
    // limit is the one named.
    if (read || write) {
        throw messages::invalid_parameter(fmt::format(
            "{} for OnDemandThroughput cannot be specified when table BillingMode is PROVISIONED.",
            read ? "MaxReadRequestUnits" : "MaxWriteRequestUnits"));
    }
}

ValidatedTable creation(const NewTable& table) {
    const bool pay_per_request = table.billing_mode == BillingMode::PAY_PER_REQUEST;
    billing(table, pay_per_request);
    keys_defined(table);
    schema_rules::key_structure(table.key_schema);
    ValidatedTable out;
    out.key_schema = schema_rules::typed_schema(table.key_schema, table.attribute_definitions);
    out.index_specs = index_rules::created(table, out.key_schema, pay_per_request);
    // Has to follow created, since an attribute that is a key of an index alone counts as used
    // through that index's spec.
    definition_count(table, out.key_schema, out.index_specs);
    std::vector<models::dynamodb::IndexName> secondary;
    for (const auto& spec : out.index_specs) secondary.push_back(spec.name);
    vectors::validate_indexes(table.vector_indexes, secondary);
    if (table.stream) created_stream(table.stream->enabled, table.stream->view_type);
    if (table.on_demand_throughput) created_on_demand(pay_per_request, *table.on_demand_throughput);
    return out;
}

void update_request(const TableUpdate& update) {
    // attribute_definitions is left out of this list, so a request that carries nothing else is
    // refused as empty.
    const bool nothing = !update.provisioned_throughput && !update.billing_mode &&
                         !update.stream && !update.sse && !update.table_class &&
                         !update.deletion_protection && !update.on_demand_throughput &&
                         !update.consistency && update.index_updates.empty() &&
                         update.vector_index_updates.empty() && update.replica_updates.empty();
    if (nothing) {
        throw messages::nothing_to_update();
    }
    // An absent billing mode equals neither value, so a request with throughput alone skips both
    // mode checks and goes on to the bounds.
    const bool pay_per_request = update.billing_mode == BillingMode::PAY_PER_REQUEST;
    if (pay_per_request && update.provisioned_throughput) {
        throw messages::invalid_parameter(
            "Neither ReadCapacityUnits nor WriteCapacityUnits can be specified when BillingMode "
            "is PAY_PER_REQUEST");
    }
    if (update.billing_mode == BillingMode::PROVISIONED && !update.provisioned_throughput) {
        throw messages::invalid_parameter(
            "ProvisionedThroughput must be specified when BillingMode is PROVISIONED");
    }
    if (update.provisioned_throughput) {
        schema_rules::throughput_bounds(*update.provisioned_throughput);
    }
    index_rules::update_request(update.index_updates);
}

}  // namespace quoravin::services::dynamodb::table_rules
