// Secondary indexes: the description a table keeps of each global or local index, and the index
// members of CreateTable and UpdateTable as the request layer decodes them. Plain values with
// deep copies; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/throughput.hpp"
#include "models/dynamodb/value.hpp"

namespace quoravin::models::dynamodb::index {

using key::KeySchema;
using key::KeySchemaElement;
using throughput::OnDemandThroughput;
using throughput::ProvisionedThroughput;
using throughput::Throughput;

enum class IndexKind { Global, Local };

// Which attributes an index carries besides the keys; `non_key_attributes` is used with INCLUDE.
struct IndexProjection {
    ProjectionType type = ProjectionType::ALL;
    std::vector<AttributeName> non_key_attributes;
    bool operator==(const IndexProjection&) const = default;
};

struct IndexDescription {
    IndexName name;
    std::string arn;
    IndexKind kind = IndexKind::Global;
    KeySchema key_schema;
    IndexProjection projection;
    std::optional<ProvisionedThroughput> provisioned_throughput;
    bool backfilling = false;
    IndexStatus status = IndexStatus::CREATING;
    std::optional<OnDemandThroughput> on_demand_throughput;
    std::uint64_t item_count = 0;
    std::uint64_t size_bytes = 0;

    // The index's hash and range names, then the table's, duplicates kept.
    std::vector<AttributeName> key_names(const KeySchema& table_schema) const;
    // Whether items in the index carry the attribute.
    bool projects(const KeySchema& table_schema, const AttributeName& name) const;
    // The item as the index stores it.
    Item project(const KeySchema& table_schema, const Item& item) const;

    bool operator==(const IndexDescription&) const = default;
};

// The Projection of a requested index; either part may be missing from the request.
struct RequestedProjection {
    std::optional<ProjectionType> type;
    std::optional<std::vector<AttributeName>> non_key_attributes;
    bool operator==(const RequestedProjection&) const = default;
};

// One index of CreateTable, or the Create action of an index update.
struct NewIndex {
    IndexName name;
    std::vector<KeySchemaElement> key_schema;
    RequestedProjection projection;
    std::optional<Throughput> provisioned_throughput;
    std::optional<OnDemandThroughput> on_demand_throughput;
    bool operator==(const NewIndex&) const = default;
};

// One element of GlobalSecondaryIndexUpdates.
struct CreateIndex {
    NewIndex index;
    bool operator==(const CreateIndex&) const = default;
};
struct UpdateIndex {
    IndexName name;
    std::optional<Throughput> provisioned_throughput;
    std::optional<OnDemandThroughput> on_demand_throughput;
    bool operator==(const UpdateIndex&) const = default;
};
struct DeleteIndex {
    IndexName name;
    bool operator==(const DeleteIndex&) const = default;
};
using IndexUpdate = std::variant<CreateIndex, UpdateIndex, DeleteIndex>;

}  // namespace quoravin::models::dynamodb::index
