// ShardHost: what a shard poll (poller.hpp) asks of the conveyor that started it (conveyor.hpp,
// its only implementation): the parts they share, whether the stop has come, the invocation of
// the function and a new discovery once a shard is finished. ConveyorParts: those parts, handed
// to the conveyor at assembly. Shared by the conveyor with every poll it starts; an
// implementation is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/lambda_mapping.hpp"
#include "services/lambda/forward.hpp"
#include "services/lambda/mappings/queues.hpp"
#include "services/loops/pace.hpp"

namespace quoravin::services::lambda::mappings {

class LoopThreads;
class RoleDecisions;
namespace catalog {
class MappingCatalog;
}
namespace failures {
class FailureDestination;
}

namespace conveyor {

using models::lambda_mapping::EventSourceMapping;

struct ConveyorParts {
    std::shared_ptr<const failures::FailureDestination> destination;
    std::shared_ptr<invocation::StreamSource> source;
    std::shared_ptr<const invocation::FunctionInvocation> functions;
    std::shared_ptr<const clock::Clock> clock;
    loops::PaceHandle pace;
    // Runs the invocations.
    std::shared_ptr<background::Background> background;
    std::shared_ptr<catalog::MappingCatalog> catalog;
    // Runs the shard polls, one thread each.
    std::shared_ptr<LoopThreads> loops;
    // The pause after an empty read and before a retry.
    std::chrono::nanoseconds idle = std::chrono::milliseconds(250);
    // Decides the function's role before every listing and read of the stream and every write
    // to the on-failure bucket; none: no decision.
    std::shared_ptr<const RoleDecisions> roles;
};

class ShardHost {
  public:
    virtual ~ShardHost() = default;

    // Starts the polls of the mapping's ready shards while it is active at that generation.
    virtual void discover(const std::string& uuid, std::uint64_t generation) const = 0;
    // The function's result for the payload; none when the stop ended the wait.
    virtual std::optional<queues::Invoked> invoke(const EventSourceMapping& mapping,
                                                  nlohmann::json payload) const = 0;
    // True once the stop has come: every poll ends at its next wait or invocation.
    virtual bool stopping() const = 0;
    virtual const ConveyorParts& parts() const = 0;
};

}  // namespace conveyor
}  // namespace quoravin::services::lambda::mappings
