// DynamoDbConfig: the bounds of what DynamoDB keeps in memory, read from the configuration's
// `dynamodb` section. A plain value owned by the configuration; immutable once read.
#pragma once

#include <cstdint>
#include <optional>

namespace quoravin::models::config {

struct DynamoDbConfig {
    // Item and index bytes that all tables together may hold; nothing: a quarter of the
    // host's physical memory, settled at assembly.
    std::optional<std::uint64_t> max_bytes;
    // Tables per region, as the real service's default quota.
    std::uint64_t max_tables = 2500;
    // Seconds between two expiry sweeps of a region, 1 to 3600 (checked at assembly).
    std::uint64_t ttl_sweep_seconds = 30;

    bool operator==(const DynamoDbConfig&) const = default;
};

}  // namespace quoravin::models::config
