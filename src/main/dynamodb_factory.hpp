// What the DynamoDB factory (below) bounds its tables with: the configuration's
// `dynamodb` section over the host's memory. A pure function.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "main/factory.hpp"
#include "models/config/dynamodb_config.hpp"
#include "models/dynamodb/limits.hpp"

namespace quoravin {

// Tables in memory only, writing Kinesis streaming destinations through Kinesis; takes
// Kinesis, keeps services::dynamodb::DynamoDb and its
// services::invocation::StreamSource.
BuiltService dynamodb(Build& build);

struct Foundation;

namespace services::dynamodb {
class DynamoDb;
}

// The service's limits: the fixed size limits with the section's bounds; without `max_bytes`
// the tables may hold a quarter of `physical_bytes`.
models::dynamodb::DynamoDbLimits dynamodb_limits(const models::config::DynamoDbConfig& config,
                                                 std::uint64_t physical_bytes);
// The period of the expiry sweeps; outside 1–3600 s Failure "dynamodb.ttl_sweep_seconds must be
// a whole number from 1 to 3600".
std::chrono::seconds ttl_sweep_interval(const models::config::DynamoDbConfig& config);


}  // namespace quoravin
