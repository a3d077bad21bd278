// The decoded table-administration requests: CreateTable (also the table creation parameters of
// ImportTable and restores), UpdateTable and ListTables. The request layer checks each member on
// its own; the table rules of the service check how they fit together. Plain values; safe to
// share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/index.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/replicas.hpp"
#include "models/dynamodb/throughput.hpp"
#include "models/dynamodb/vectors.hpp"
#include "models/tag.hpp"

namespace quoravin::models::dynamodb::requests {

using key::AttributeDefinition;
using key::KeySchemaElement;
using tag::Tag;
using throughput::OnDemandThroughput;
using throughput::Throughput;

struct StreamSpecification {
    bool enabled = false;
    std::optional<streams::StreamViewType> view_type;
    bool operator==(const StreamSpecification&) const = default;
};

// The SSE type of the request is only checked, not kept.
struct SseSettings {
    bool enabled = false;
    std::optional<std::string> kms_master_key_id;
    bool operator==(const SseSettings&) const = default;
};

struct NewTable {
    TableName name;
    std::optional<table::BillingMode> billing_mode;
    std::optional<Throughput> provisioned_throughput;
    // One or two elements.
    std::vector<KeySchemaElement> key_schema;
    std::vector<AttributeDefinition> attribute_definitions;
    std::optional<StreamSpecification> stream;
    std::optional<SseSettings> sse;
    std::optional<table::TableClass> table_class;
    std::vector<Tag> tags;
    std::optional<OnDemandThroughput> on_demand_throughput;
    std::optional<std::vector<index::NewIndex>> local_indexes;
    std::optional<std::vector<index::NewIndex>> global_indexes;
    std::vector<vectors::VectorIndex> vector_indexes;
    std::optional<bool> deletion_protection;
    // Taken as sent.
    std::optional<std::string> resource_policy;
    bool operator==(const NewTable&) const = default;
};

// The table itself is named beside the update, by the route.
struct TableUpdate {
    std::optional<table::BillingMode> billing_mode;
    std::optional<Throughput> provisioned_throughput;
    std::optional<StreamSpecification> stream;
    std::optional<SseSettings> sse;
    std::optional<table::TableClass> table_class;
    std::optional<OnDemandThroughput> on_demand_throughput;
    std::optional<std::vector<AttributeDefinition>> attribute_definitions;
    std::vector<index::IndexUpdate> index_updates;
    std::vector<replicas::ReplicaAction> replica_updates;
    std::optional<replicas::MultiRegionConsistency> consistency;
    std::vector<vectors::VectorIndexUpdate> vector_index_updates;
    std::optional<bool> deletion_protection;

    // Whether it asks for anything besides replica updates (an empty list asks nothing).
    bool changes_table() const;

    bool operator==(const TableUpdate&) const = default;
};

struct ListTables {
    std::optional<TableName> exclusive_start;
    // 1 to 100 once decoded.
    std::optional<std::int64_t> limit;
    bool operator==(const ListTables&) const = default;
};

}  // namespace quoravin::models::dynamodb::requests
