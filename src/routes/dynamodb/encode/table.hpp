// The writers of the parts of DynamoDB's TableDescription object that backup, export and import
// replies share with it (the whole object is table_description.hpp's). Members come out in
// ascending byte order of their names and none is ever null: an absent value leaves its member out.
// Stateless; safe from any thread.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "models/date_time.hpp"
#include "models/dynamodb/index.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/table.hpp"
#include "models/dynamodb/throughput.hpp"
#include "models/dynamodb/vectors.hpp"

namespace quoravin::routes::dynamodb::encode::table {

using models::dynamodb::index::IndexDescription;
using models::dynamodb::index::IndexProjection;
using models::dynamodb::key::KeySchemaElement;
using models::dynamodb::streams::LatestStream;
using models::dynamodb::table::TableDescription;
using models::dynamodb::throughput::OnDemandThroughput;
using models::dynamodb::throughput::ProvisionedThroughput;
using models::dynamodb::vectors::VectorIndex;

// Epoch seconds: whole milliseconds over 1000.0, written in the shortest exact form.
nlohmann::json timestamp(models::date_time::Instant instant);

// An object from (name, value) pairs, leaving out the null values.
nlohmann::json listed(std::initializer_list<std::pair<const char*, nlohmann::json>> members);
// encode(*value), or null when there is none.
template <class T, class Encode>
nlohmann::json optional(const std::optional<T>& value, Encode encode) {
    return value ? encode(*value) : nlohmann::json();
}
// The timestamp, or null when there is none.
nlohmann::json optional_time(const std::optional<models::date_time::Instant>& instant);
// The key schema as its list of elements, the hash key first.
nlohmann::json key_schema(const models::dynamodb::key::KeySchema& schema);
// The text as a JSON string.
nlohmann::json text(std::string_view value);

nlohmann::json throughput(const ProvisionedThroughput& throughput);
nlohmann::json on_demand(const OnDemandThroughput& limits);
nlohmann::json projection(const IndexProjection& projection);
nlohmann::json key(const KeySchemaElement& element);
nlohmann::json stream_setting(const LatestStream& stream);
nlohmann::json sse(std::string_view kms_key_arn);
nlohmann::json global_index(const IndexDescription& index);
nlohmann::json local_index(const IndexDescription& index);
nlohmann::json vector_configuration(const VectorIndex& index);
nlohmann::json vector_index(const TableDescription& table, const VectorIndex& index);

}  // namespace quoravin::routes::dynamodb::encode::table
