/*
 * Checks the structure of key schemas, gives their keys types and bounds provisioned throughput.
 * key_structure looks at order and names, while typed_schema looks up the types; creation runs
 * them in that order, because typed_schema takes the first element as the hash key without looking
 * at its key type.
 */
#include "services/dynamodb/table_rules/schema_rules.hpp"

#include <algorithm>
#include <cstdint>

#include "models/dynamodb/messages.hpp"

namespace quoravin::services::dynamodb::schema_rules {

namespace messages = models::dynamodb::messages;
using models::dynamodb::key::KeyType;

namespace {

constexpr std::int64_t most_units = 1'000'000'000'000;

}  // namespace

// 1,000,000,000,000 itself passes and 1,000,000,000,001 is refused. With both values too high, the
// read units are reported.
void throughput_bounds(const Throughput& throughput) {
    if (throughput.read_capacity_units > most_units) {
        throw messages::throughput_out_of_bounds("ReadCapacityUnits",
                                                 throughput.read_capacity_units);
    }
    if (throughput.write_capacity_units > most_units) {
        throw messages::throughput_out_of_bounds("WriteCapacityUnits",
                                                 throughput.write_capacity_units);
    }
}

void key_structure(const std::vector<KeySchemaElement>& elements) {
    // An empty schema passes here and is refused by typed_schema.
    if (elements.empty()) return;
    if (elements[0].type != KeyType::HASH) throw messages::first_key_not_hash();
    if (elements.size() != 2) return;
    // Names are compared before the second type, so two HASH elements both named pk are refused
    // for the shared name.
    if (elements[0].name == elements[1].name) throw messages::same_hash_and_range_name();
    if (elements[1].type == KeyType::HASH) throw messages::second_key_not_range();
}

KeySchema typed_schema(const std::vector<KeySchemaElement>& elements,
                       const std::vector<AttributeDefinition>& definitions) {
    if (elements.empty()) throw messages::first_key_not_hash();
    const auto typed = [&](const KeySchemaElement& element) {
        auto found = std::find_if(definitions.begin(), definitions.end(),
                                  [&](const auto& one) { return one.name == element.name; });
        if (found == definitions.end()) throw messages::key_without_definition();
        return models::dynamodb::key::KeyElement{element.name, found->type};
    };
    KeySchema out;
    out.hash = typed(elements[0]);
    if (elements.size() > 1) out.range = typed(elements[1]);
    return out;
}

}  // namespace quoravin::services::dynamodb::schema_rules
