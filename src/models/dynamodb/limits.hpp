// The seven size limits of the DynamoDB service, fixed at construction and handed by reference to
// every operation that enforces a size. A plain value; safe to share read-only.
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
};

}  // namespace quoravin::models::dynamodb
