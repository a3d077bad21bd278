#include "services/lambda/mappings/conveyor.hpp"

#include <spdlog/spdlog.h>

#include "services/background/background.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/invocation/stream_source.hpp"
#include "services/lambda/mappings/catalog.hpp"
#include "services/lambda/mappings/loop_threads.hpp"
#include "services/lambda/mappings/poller.hpp"

namespace quoravin::services::lambda::mappings::conveyor {

// One invocation under way: the worker writes the result, then finishes the completion.
struct Conveyor::Pending {
    loops::Completion done;
    std::optional<queues::Invoked> result;
};

Conveyor::Conveyor(ConveyorParts parts) : parts_(std::move(parts)) {}

void Conveyor::discover(const std::string& uuid, std::uint64_t generation) const {
    if (stopping_) return;
    const auto mapping = parts_.catalog->active(uuid, generation);
    if (!mapping) return;
    std::vector<invocation::SourceShard> shards;
    try {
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
        if (parent && listed.contains(*parent) && !finished(*parent)) continue;
        catalog::ShardTask task{uuid, shard.shard_id, generation};
        if (!parts_.catalog->claim(task)) continue;
        auto poll = std::make_shared<poller::ShardPoll>(task, shared_from_this());
        if (!parts_.loops->start([poll] { poll->run(); })) {
            parts_.catalog->release(task);
            return;
        }
    }
}

std::optional<queues::Invoked> Conveyor::invoke(const EventSourceMapping& mapping,
                                                nlohmann::json payload) const {
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(mutex_);
        pending_.insert(pending);
    }
    struct Forget {
        const Conveyor& conveyor;
        const std::shared_ptr<Pending>& pending;
        ~Forget() {
            std::lock_guard lock(conveyor.mutex_);
            conveyor.pending_.erase(pending);
        }
    } forget{*this, pending};
    // A stop that came before the registration has interrupted nothing.
    if (stopping_) return std::nullopt;
    parts_.background->submit_correlated(
        [functions = parts_.functions, pending, region = mapping.region,
         function = mapping.function_arn, payload = std::move(payload)] {
            queues::Invoked result = AwsError("InternalFailure", "Function invocation failed", 500);
            try {
                result = functions->invoke(region, function, payload);
            } catch (const AwsError& error) {
                result = error;
            } catch (const std::exception& error) {
                result = AwsError("InternalFailure",
                                  std::string("Function invocation failed: ") + error.what(), 500);
            }
            pending->result = std::move(result);
            pending->done.finish();
        });
    // The invocation has its own time limit; the wait only needs to end with it or the stop.
    for (;;) {
        const auto wake =
            parts_.pace->wait_until(parts_.pace->now() + std::chrono::hours(1), pending->done);
        if (wake == loops::Wake::finished) return std::move(pending->result);
        if (wake == loops::Wake::stopping) return std::nullopt;
    }
}

void Conveyor::stop() {
    stopping_ = true;
    std::lock_guard lock(mutex_);
    for (const auto& pending : pending_) pending->done.interrupt();
}

}  // namespace quoravin::services::lambda::mappings::conveyor
