// The rules a table definition must pass before anything is stored: CreateTable's billing,
// key schema, indexes, attribute definitions, stream and on-demand settings, and the shape of an
// UpdateTable request. Pure functions over decoded requests; safe from any thread. Each throws
// the first failing rule's AwsError.
#pragma once

#include <optional>
#include <vector>

#include "models/dynamodb/key.hpp"
#include "models/dynamodb/requests.hpp"
#include "models/dynamodb/throughput.hpp"
#include "services/dynamodb/table_rules/index_rules.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::table_rules {

using index_rules::IndexSpec;

// What a new table is built from: its typed key schema and its indexes, global ones first.
struct ValidatedTable {
    KeySchema key_schema;
    std::vector<IndexSpec> index_specs;
};

ValidatedTable creation(const NewTable& table);
void created_stream(bool enabled, const std::optional<StreamViewType>& view_type);
void created_on_demand(bool pay_per_request, const OnDemandThroughput& on_demand);
void update_request(const TableUpdate& update);

}  // namespace quoravin::services::dynamodb::table_rules
