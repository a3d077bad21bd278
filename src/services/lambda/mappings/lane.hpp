// Lanes of a stream round: the batches one lane still has to deliver, in stream order, and what
// a failed invocation of its first batch does to it (retry, bisect, give up). Plain values that
// share their records; safe to share between threads once built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "models/lambda_mapping.hpp"
#include "services/invocation/stream_source.hpp"

namespace quoravin::services::lambda::mappings::lane {

using Record = std::shared_ptr<const invocation::SourceRecord>;
using Records = std::vector<Record>;
using models::lambda_mapping::MappingSettings;

struct Turn;

struct Lane {
    // Non-empty batches; only the first is ever invoked.
    std::deque<Records> pending;
    // Failed invocations of the first batch so far.
    std::uint32_t attempts = 0;

    // Without its first batch, attempts 0.
    static Lane delivered(Lane lane);
    // The first batch replaced by `kept`; with nothing kept, as `delivered`.
    static Lane keeping(Lane lane, Records kept);
    // The first batch failed as a whole: bisected when asked and it holds two records or more,
    // else retried until MaximumRetryAttempts (-1: no limit), then given up.
    static Turn failed(Lane lane, const MappingSettings& settings);
    // The function named failed items from `index` on: those before count as delivered.
    static Turn failed_from(Lane lane, std::size_t index, const MappingSettings& settings);
};

struct Turn {
    enum class Outcome { Retry, Split, GiveUp };
    Lane lane;
    Outcome outcome = Outcome::Retry;
    // GiveUp: the records given up and how many times they were invoked.
    Records given_up;
    std::uint32_t count = 0;
};

}  // namespace quoravin::services::lambda::mappings::lane
