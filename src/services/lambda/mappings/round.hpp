// Rounds of a stream mapping: what one read of a shard becomes. A round takes the leading
// records of the batch that fit its lanes (or its tumbling window), tags them with the stream's
// ARN, keeps those the mapping's filters pass and spreads them over lanes by partition key, so
// that one key's records keep their order. Plain values; safe to share once built.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "models/lambda_mapping.hpp"
#include "services/invocation/stream_source.hpp"
#include "services/lambda/mappings/lane.hpp"
#include "services/lambda/mappings/window.hpp"

namespace quoravin::services::lambda::mappings::filter {
class RecordFilter;
}

namespace quoravin::services::lambda::mappings::round {

using lane::Record;
using models::lambda_mapping::MappingSettings;

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a(std::string_view bytes);

// The record with "eventSourceARN" set in its event object; other events unchanged.
Record tagged(const Record& record, std::string_view arn);

struct Round {
    std::optional<window::Window> window;
    // Where the shard goes on once the round is done.
    invocation::ShardPosition next;
    // The round reaches the last record of a closed shard.
    bool ended = false;
    // Non-empty lanes, each one pending batch at attempts 0; none when all were filtered out.
    std::vector<lane::Lane> lanes;

    // `batch` holds at least one record.
    static Round of(const invocation::SourceBatch& batch, const MappingSettings& settings,
                    std::string_view arn, const filter::RecordFilter& filter);
};

}  // namespace quoravin::services::lambda::mappings::round
