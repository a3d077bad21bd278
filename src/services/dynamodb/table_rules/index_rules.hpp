// The rules of the secondary indexes of a new table and of UpdateTable's global index updates:
// each valid index definition becomes an IndexSpec, from which the table's index description is
// made. Pure functions over decoded requests; safe from any thread. Every refusal is the first
// failing rule's AwsError, and nothing has been stored when it is thrown.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "models/dynamodb/index.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/requests.hpp"
#include "models/dynamodb/throughput.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::index_rules {

using models::dynamodb::index::IndexProjection;
using models::dynamodb::index::RequestedProjection;

// A validated index: its kind, name, typed key schema and projection; global indexes keep the
// throughput they were given.
struct IndexSpec {
    IndexKind kind = IndexKind::Global;
    IndexName name;
    KeySchema key_schema;
    IndexProjection projection;
    std::optional<Throughput> provisioned_throughput;
    std::optional<OnDemandThroughput> on_demand_throughput;

    // The index's description in a table of ARN `table_arn`, with `status`.
    IndexDescription described(std::string_view table_arn, IndexStatus status) const;

    bool operator==(const IndexSpec&) const = default;
};

// Every global index of the request in order, then every local one. Throws the first refusal.
std::vector<IndexSpec> created(const NewTable& table, const KeySchema& table_schema,
                               bool pay_per_request);
// One local index of a table keyed by `table_schema`.
IndexSpec local(const NewIndex& index, const KeySchema& table_schema,
                const std::vector<AttributeDefinition>& definitions);
// One global index (also a Create entry of UpdateTable).
IndexSpec global(const NewIndex& index, const std::vector<AttributeDefinition>& definitions,
                 bool pay_per_request);
// The typed key schema of an index: every key defined, then the key-type rules.
KeySchema index_schema(const std::vector<KeySchemaElement>& elements,
                       const std::vector<AttributeDefinition>& definitions);
IndexProjection projection(const RequestedProjection& requested);
// UpdateTable's global index updates: at most one Create or Delete, one entry per index.
void update_request(const std::vector<IndexUpdate>& updates);

}  // namespace quoravin::services::dynamodb::index_rules
