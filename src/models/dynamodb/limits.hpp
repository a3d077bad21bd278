// The limits of the DynamoDB service: the seven size limits of its operations and the bounds of
// what all its tables keep in memory, fixed at construction and handed by reference to every
// operation that enforces one. A plain value; safe to share read-only.
#pragma once

#include <cstdint>

namespace quoravin::models::dynamodb {

struct DynamoDbLimits {
    std::uint64_t item_size = 409'600;                // 400 KiB
    std::uint64_t collection_size = 10'737'418'240;   // 10 GiB
    std::uint64_t page_size = 1'048'576;              // 1 MiB
    std::uint64_t batch_get_size = 16'777'216;        // 16 MiB ("16 MB" in messages)
    std::uint64_t batch_write_size = 16'777'216;      // 16 MiB ("16 MB" in messages)
    std::uint64_t transaction_size = 4'194'304;       // 4 MiB ("4 MB" in messages)
    std::uint64_t stream_read_size = 1'048'576;       // 1 MiB
    // Item and index-entry bytes that all tables together may hold (the assembly sets the
    // configured bound; unbounded here).
    std::uint64_t max_bytes = UINT64_MAX;
    // Tables per region, whatever their status.
    std::uint64_t max_tables = 2'500;
};

}  // namespace quoravin::models::dynamodb
