// Conveyor: how DynamoDB streams feed functions. Discovery lists a mapping's shards, seeds its
// checkpoints once, and starts one shard poll (poller.hpp) per shard that is ready: not
// finished and not held back by an unfinished parent. It also runs the pollers' invocations on
// the background pool and awaits them, so that the stop ends every poller mid-round. One per
// mapping service, shared with every poller it starts; safe to share between threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/lambda_mapping.hpp"
#include "services/lambda/mappings/awaited.hpp"
#include "services/lambda/mappings/shard_host.hpp"

namespace quoravin::services::lambda::mappings {

namespace conveyor {

class Conveyor final : public ShardHost, public std::enable_shared_from_this<Conveyor> {
  public:
    explicit Conveyor(ConveyorParts parts);
    Conveyor(const Conveyor&) = delete;
    Conveyor& operator=(const Conveyor&) = delete;

    // Starts the polls of the mapping's ready shards while it is active at that generation; a
    // stream that cannot be listed is noted "PROBLEM: {message}" and nothing starts, a role that
    // may no longer read it disables the mapping.
    void discover(const std::string& uuid, std::uint64_t generation) const override;
    // The function's result for the payload; none when the stop ended the wait.
    std::optional<queues::Invoked> invoke(const EventSourceMapping& mapping,
                                          nlohmann::json payload) const override;

    // Ends every poll at its next wait or invocation; later discoveries start none.
    void stop();
    bool stopping() const override { return stopping_.load(); }
    const ConveyorParts& parts() const override { return parts_; }

  private:
    ConveyorParts parts_;
    std::atomic<bool> stopping_ = false;
    AwaitedInvocations invocations_;
};

}  // namespace conveyor
}  // namespace quoravin::services::lambda::mappings
