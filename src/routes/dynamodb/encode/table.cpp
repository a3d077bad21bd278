#include "routes/dynamodb/encode/table.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace quoravin::routes::dynamodb::encode::table {

using nlohmann::json;
namespace model = models::dynamodb;

json listed(std::initializer_list<std::pair<const char*, json>> members) {
    json out = json::object();
    for (const auto& [name, value] : members) {
        if (!value.is_null()) out[name] = value;
    }
    return out;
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

json timestamp(models::date_time::Instant instant) {
    const auto millis =
        std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
    return static_cast<double>(millis) / 1000.0;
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
