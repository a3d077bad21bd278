// The one writer of DynamoDB's TableDescription object and of its parts that backup, export and
// import replies share. Members come out in ascending byte order of their names and none is
// ever null: an absent value leaves its member out. Stateless; safe from any thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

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

nlohmann::json description(const TableDescription& table);
// {"TableDescription": description(table)}: the body of the replies that answer one table.
nlohmann::json table_description(const TableDescription& table);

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
