// The DynamoDB factory: builds the one DynamoDB service of the installation, its tables bounded
// by the configuration's `dynamodb` section. Runs once during assembly.
#pragma once

#include <cstdint>
#include <memory>

#include "models/config/dynamodb_config.hpp"
#include "models/dynamodb/limits.hpp"

namespace quoravin {

struct Foundation;

namespace services::dynamodb {
class DynamoDb;
}

// The service's limits: the fixed size limits with the section's bounds; without `max_bytes`
// the tables may hold a quarter of `physical_bytes`.
models::dynamodb::DynamoDbLimits dynamodb_limits(const models::config::DynamoDbConfig& config,
                                                 std::uint64_t physical_bytes);


}  // namespace quoravin
