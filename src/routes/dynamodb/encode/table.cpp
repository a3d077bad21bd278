#include "routes/dynamodb/encode/table.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "routes/dynamodb/encode/backups.hpp"
#include "routes/dynamodb/encode/exports.hpp"
#include "routes/dynamodb/encode/replicas.hpp"

namespace quoravin::routes::dynamodb::encode::table {

using nlohmann::json;
namespace model = models::dynamodb;

namespace {

// An object from (name, value) pairs, leaving out the null values.
json listed(std::initializer_list<std::pair<const char*, json>> members) {
    json out = json::object();
    for (const auto& [name, value] : members) {
        if (!value.is_null()) out[name] = value;
    }
    return out;
}

template <class T, class Encode>
json optional(const std::optional<T>& value, Encode encode) {
    return value ? encode(*value) : json();
}

json optional_time(const std::optional<models::date_time::Instant>& instant) {
    return optional(instant, timestamp);
}

json key_schema(const model::key::KeySchema& schema) {
    json out = json::array();
    out.push_back(key({schema.hash.name, model::key::KeyType::HASH}));
    if (schema.range) out.push_back(key({schema.range->name, model::key::KeyType::RANGE}));
    return out;
}

json text(std::string_view value) { return json(std::string(value)); }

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

json timestamp(models::date_time::Instant instant) {
    const auto millis =
        std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
    return static_cast<double>(millis) / 1000.0;
}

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
        consistency = optional(table.replicas->consistency, [](auto value) {
            return text(model::replicas::name(value));
        });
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
        {"TableClassSummary",
         optional(table.table_class,
                  [&](auto value) {
                      return listed({{"TableClass", text(model::table::name(value))},
                                     {"LastUpdateDateTime", optional_time(table.table_class_updated)}});
                  })},
        {"DeletionProtectionEnabled", table.deletion_protection},
        {"OnDemandThroughput", optional(table.on_demand_throughput, on_demand)},
        {"GlobalSecondaryIndexes", indexes_of(table, model::index::IndexKind::Global, global_index)},
        {"VectorIndexes", vectors.empty() ? json() : std::move(vectors)},
        {"LocalSecondaryIndexes", indexes_of(table, model::index::IndexKind::Local, local_index)},
        {"RestoreSummary", optional(table.restore_summary, backups::restore_summary)},
        {"Replicas", std::move(replicas)},
        {"GlobalTableVersion", std::move(version)},
        {"MultiRegionConsistency", std::move(consistency)},
    });
}

json throughput(const ProvisionedThroughput& throughput) {
    return listed({{"LastIncreaseDateTime", optional_time(throughput.last_increase)},
                   {"LastDecreaseDateTime", optional_time(throughput.last_decrease)},
                   {"NumberOfDecreasesToday", throughput.decreases_today},
                   {"ReadCapacityUnits", throughput.read_capacity_units},
                   {"WriteCapacityUnits", throughput.write_capacity_units}});
}

json on_demand(const OnDemandThroughput& limits) {
    return listed({{"MaxReadRequestUnits", optional(limits.max_read_request_units,
                                                    [](auto units) { return json(units); })},
                   {"MaxWriteRequestUnits", optional(limits.max_write_request_units,
                                                     [](auto units) { return json(units); })}});
}

json projection(const IndexProjection& projection) {
    const bool include = projection.type == model::index::ProjectionType::INCLUDE;
    return listed({{"ProjectionType", text(model::index::name(projection.type))},
                   {"NonKeyAttributes", include ? json(projection.non_key_attributes) : json()}});
}

json key(const KeySchemaElement& element) {
    json out = json::object();
    out["AttributeName"] = element.name;
    out["KeyType"] = model::key::name(element.type);
    return out;
}

json stream_setting(const LatestStream& stream) {
    json out = json::object();
    out["StreamEnabled"] = stream.enabled;
    out["StreamViewType"] = model::streams::name(stream.view_type);
    return out;
}

json sse(std::string_view kms_key_arn) {
    json out = json::object();
    out["Status"] = "ENABLED";
    out["SSEType"] = "KMS";
    out["KMSMasterKeyArn"] = kms_key_arn;
    return out;
}

json global_index(const IndexDescription& index) {
    return listed({{"IndexName", index.name},
                   {"KeySchema", key_schema(index.key_schema)},
                   {"Projection", projection(index.projection)},
                   {"IndexStatus", text(model::table::name(index.status))},
                   {"Backfilling", index.backfilling ? json(true) : json()},
                   {"ProvisionedThroughput", optional(index.provisioned_throughput, throughput)},
                   {"IndexSizeBytes", index.size_bytes},
                   {"ItemCount", index.item_count},
                   {"IndexArn", index.arn},
                   {"OnDemandThroughput", optional(index.on_demand_throughput, on_demand)}});
}

json local_index(const IndexDescription& index) {
    json out = json::object();
    out["IndexName"] = index.name;
    out["KeySchema"] = key_schema(index.key_schema);
    out["Projection"] = projection(index.projection);
    out["IndexSizeBytes"] = index.size_bytes;
    out["ItemCount"] = index.item_count;
    out["IndexArn"] = index.arn;
    return out;
}

json vector_configuration(const VectorIndex& index) {
    json attribute = json::object();
    attribute["AttributeName"] = index.vector_attribute;
    json schema = json::array();
    for (const auto& element : index.search_schema) {
        json entry = json::object();
        entry["AttributeName"] = element.name;
        entry["SearchSchemaElementType"] = model::vectors::name(element.type);
        schema.push_back(std::move(entry));
    }
    return listed({{"IndexName", index.name},
                   {"VectorAttribute", std::move(attribute)},
                   {"Dimensions", index.dimensions},
                   {"DistanceFunction", text(model::vectors::name(index.distance_function))},
                   {"Projection", projection(index.projection)},
                   {"SearchSchema", schema.empty() ? json() : std::move(schema)}});
}

json vector_index(const TableDescription& table, const VectorIndex& index) {
    auto out = vector_configuration(index);
    const auto state =
        listed({{"IndexArn", table.arn + "/index/" + index.name},
                {"IndexStatus", text(model::table::name(index.status))},
                {"Backfilling", optional(index.backfilling, [](bool flag) { return json(flag); })},
                {"ItemCount", index.item_count},
                {"IndexSizeBytes", index.size_bytes}});
    for (const auto& [name, value] : state.items()) out[name] = value;
    return out;
}

}  // namespace quoravin::routes::dynamodb::encode::table
