/*
 * Turns one mapping into running shard polls. A discovery goes from the catalog's active mapping
 * to the stream's shard list, then to checkpoints and a claim per ready shard, and gives each
 * claim its own loop. The polls hold a pointer back to the conveyor, whose stop flag also turns
 * away new discoveries.
 */
#include "services/lambda/mappings/conveyor.hpp"

#include <spdlog/spdlog.h>

#include <set>

#include "services/invocation/stream_source.hpp"
#include "services/lambda/mappings/catalog.hpp"
#include "services/lambda/mappings/loop_threads.hpp"
#include "services/lambda/mappings/poller.hpp"
#include "services/lambda/mappings/roles.hpp"

namespace quoravin::services::lambda::mappings::conveyor {

Conveyor::Conveyor(ConveyorParts parts) : parts_(std::move(parts)) {}

void Conveyor::discover(const std::string& uuid, std::uint64_t generation) const {
    if (stopping_) return;
    const auto mapping = parts_.catalog->active(uuid, generation);
    if (!mapping) return;
    std::vector<invocation::SourceShard> shards;
    try {
        // The role check and the listing share one try, so an AwsError from either is noted before
        // anything is seeded or claimed.
        if (parts_.roles && !parts_.roles->may_read(*mapping, generation)) return;
        shards = parts_.source->shards(mapping->region, mapping->event_source_arn);
    } catch (const AwsError& error) {
        parts_.catalog->note(uuid, "PROBLEM: " + error.message);
        return;
    }
    parts_.catalog->seed(uuid, shards, mapping->starting_position);
    const auto checkpoints = parts_.catalog->checkpoints(uuid);
    const auto finished = [&](const std::string& shard) {
        const auto found = checkpoints.find(shard);
        return found != checkpoints.end() && found->second.finished;
    };
    std::set<std::string> listed;
    for (const auto& shard : shards) listed.insert(shard.shard_id);
    for (const auto& shard : shards) {
        if (finished(shard.shard_id)) continue;
        const auto& parent = shard.parent_shard_id;
        // A parent holds its child back only while it is both listed and unfinished. With A the
        // parent of B, B waits for A to finish, but is ready at once if A has left the listing.
        if (parent && listed.contains(*parent) && !finished(*parent)) continue;
        catalog::ShardTask task{uuid, shard.shard_id, generation};
        if (!parts_.catalog->claim(task)) continue;
        auto poll = std::make_shared<poller::ShardPoll>(task, shared_from_this());
        // A refused start returns the claim, as no poll will run to do so, and ends the round
        // because the loops are stopping.
        if (!parts_.loops->start([poll] { poll->run(); })) {
            parts_.catalog->release(task);
            return;
        }
    }
}

std::optional<queues::Invoked> Conveyor::invoke(const EventSourceMapping& mapping,
                                                nlohmann::json payload) const {
    // The invocation has its own time limit; the wait only needs to end with it or the stop.
    return invocations_.invoke({parts_.functions, *parts_.background, *parts_.pace}, mapping.region,
                               mapping.function_arn, std::move(payload), std::chrono::hours(1));
}

void Conveyor::stop() {
    stopping_ = true;
    invocations_.stop();
}

}  // namespace quoravin::services::lambda::mappings::conveyor
