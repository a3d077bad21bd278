/*
 * Computes what becomes of a lane after its first batch is delivered, partly kept or failed. Each
 * function takes the lane by value and returns the new one, so the caller must store the result to
 * carry on. Both failure paths end in one retry rule, which counts attempts for the first batch
 * only.
 */
#include "services/lambda/mappings/lane.hpp"

namespace quoravin::services::lambda::mappings::lane {

namespace {

// Retried while the count stays within the limit, else given up.
Turn retried(Lane lane, Records batch, const MappingSettings& settings) {
    const auto count = lane.attempts + 1;
    const auto limit = settings.maximum_retry_attempts;
    // With a limit of 2 the counts 1 and 2 are retried and 3 gives up, so a batch is invoked at
    // most limit + 1 times. A negative limit never gives up.
    if (limit >= 0 && count > static_cast<std::uint64_t>(limit)) {
        // The batch is already off the queue, so the next one starts with a clean count.
        lane.attempts = 0;
        return Turn{std::move(lane), Turn::Outcome::GiveUp, std::move(batch), count};
    }
    lane.pending.push_front(std::move(batch));
    lane.attempts = count;
    return Turn{std::move(lane), Turn::Outcome::Retry, {}, 0};
}

}  // namespace

Lane Lane::delivered(Lane lane) {
    if (!lane.pending.empty()) lane.pending.pop_front();
    lane.attempts = 0;
    return lane;
}

Lane Lane::keeping(Lane lane, Records kept) {
    if (kept.empty()) return delivered(std::move(lane));
    if (lane.pending.empty()) {
        lane.pending.push_back(std::move(kept));
    } else {
        // The attempts are left as they are: narrowing the batch does not renew its retries.
        lane.pending.front() = std::move(kept);
    }
    return lane;
}

Turn Lane::failed(Lane lane, const MappingSettings& settings) {
    // The lane must have a pending batch here.
    auto batch = std::move(lane.pending.front());
    lane.pending.pop_front();
    if (settings.bisect_batch_on_function_error && batch.size() >= 2) {
        // Rounds up, so five records split into three and two.
        const auto half = (batch.size() + 1) / 2;
        Records first(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(half));
        Records second(batch.begin() + static_cast<std::ptrdiff_t>(half), batch.end());
        // The second half goes in first, so that the first half ends up ahead of it and stream
        // order holds.
        lane.pending.push_front(std::move(second));
        lane.pending.push_front(std::move(first));
        lane.attempts = 0;
        return Turn{std::move(lane), Turn::Outcome::Split, {}, 0};
    }
    return retried(std::move(lane), std::move(batch), settings);
}

Turn Lane::failed_from(Lane lane, std::size_t index, const MappingSettings& settings) {
    auto batch = std::move(lane.pending.front());
    lane.pending.pop_front();
    // The clamp keeps the iterator within the batch when the index lies past its end.
    Records rest(batch.begin() + static_cast<std::ptrdiff_t>(std::min(index, batch.size())),
                 batch.end());
    return retried(std::move(lane), std::move(rest), settings);
}

}  // namespace quoravin::services::lambda::mappings::lane
