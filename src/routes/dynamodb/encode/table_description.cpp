#include "routes/dynamodb/encode/table_description.hpp"

#include <utility>

#include "routes/dynamodb/encode/backups.hpp"
#include "routes/dynamodb/encode/exports.hpp"
#include "routes/dynamodb/encode/replicas.hpp"
#include "routes/dynamodb/encode/table.hpp"

namespace quoravin::routes::dynamodb::encode::table {

using nlohmann::json;
namespace model = models::dynamodb;

namespace {

// The indexes of one kind in stored order, or nothing when there is none.
template <class Encode>
json indexes_of(const TableDescription& table, model::index::IndexKind kind, Encode encode) {
    json out = json::array();
    for (const auto& index : table.indexes) {
        if (index.kind == kind) out.push_back(encode(index));
    }
    return out.empty() ? json() : out;
}

}  // namespace

json table_description(const TableDescription& table) {
    return json{{"TableDescription", description(table)}};
}

json description(const TableDescription& table) {
    json definitions = json::array();
    for (const auto& definition : table.attribute_definitions) {
        definitions.push_back(exports::definition(definition));
    }
    const bool on_demand_billing = table.billing_mode == model::table::BillingMode::PAY_PER_REQUEST;
    json billing;
    if (on_demand_billing || table.last_update_to_pay_per_request) {
        billing = listed({{"BillingMode", text(model::table::name(table.billing_mode))},
                          {"LastUpdateToPayPerRequestDateTime",
                           optional_time(table.last_update_to_pay_per_request)}});
    }
    const auto& stream = table.latest_stream;
    json vectors = json::array();
    for (const auto& index : table.vector_indexes) vectors.push_back(vector_index(table, index));
    json replicas;
    json version;
    json consistency;
    if (table.replicas) {
        replicas = json::array();
        for (const auto& replica : table.replicas->replicas) {
            replicas.push_back(encode::replicas::replica(replica));
        }
        version = table.replicas->version_2019 ? "2019.11.21" : "2017.11.29";
        consistency = optional(table.replicas->consistency,
                               [](auto value) { return text(model::replicas::name(value)); });
    }
    return listed({
        {"AttributeDefinitions", std::move(definitions)},
        {"TableName", table.name},
        {"KeySchema", key_schema(table.key_schema)},
        {"TableStatus", text(model::table::name(table.status))},
        {"CreationDateTime", timestamp(table.created)},
        {"ProvisionedThroughput", throughput(table.provisioned_throughput)},
        {"TableSizeBytes", table.size_bytes},
        {"ItemCount", table.item_count},
        {"TableArn", table.arn},
        {"TableId", table.id},
        {"BillingModeSummary", std::move(billing)},
        {"StreamSpecification", stream && stream->enabled ? stream_setting(*stream) : json()},
        {"LatestStreamLabel", stream ? json(stream->label) : json()},
        {"LatestStreamArn", stream ? json(stream->arn) : json()},
        {"SSEDescription", optional(table.kms_key_arn, [](const auto& arn) { return sse(arn); })},
        {"TableClassSummary", optional(table.table_class,
                                       [&](auto value) {
                                           return listed(
                                               {{"TableClass", text(model::table::name(value))},
                                                {"LastUpdateDateTime",
                                                 optional_time(table.table_class_updated)}});
                                       })},
        {"DeletionProtectionEnabled", table.deletion_protection},
        {"OnDemandThroughput", optional(table.on_demand_throughput, on_demand)},
        {"GlobalSecondaryIndexes",
         indexes_of(table, model::index::IndexKind::Global, global_index)},
        {"VectorIndexes", vectors.empty() ? json() : std::move(vectors)},
        {"LocalSecondaryIndexes", indexes_of(table, model::index::IndexKind::Local, local_index)},
        {"RestoreSummary", optional(table.restore_summary, backups::restore_summary)},
        {"Replicas", std::move(replicas)},
        {"GlobalTableVersion", std::move(version)},
        {"MultiRegionConsistency", std::move(consistency)},
    });
}

}  // namespace quoravin::routes::dynamodb::encode::table
