// EventSourceMappings: the service behind the five event source mapping operations of the Lambda
// API. It checks each request against its event source and function, stores the result in the
// mapping catalog, and after every change hands a transition to the background runner, which
// settles the mapping's state and, for an enabled mapping, starts its SQS conveyor loop or the
// discovery of its stream's shards. Built
// once by the assembly with Lambda and shared with the Lambda request layer; safe for
// concurrent calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/lambda_mapping.hpp"
#include "services/lambda/forward.hpp"
#include "services/lambda/mappings/functions.hpp"
#include "services/lambda/mappings/roles.hpp"
#include "services/loops/pace.hpp"

namespace quoravin::services::lambda::mappings {

using models::lambda_mapping::EventSourceMapping;
using models::lambda_mapping::MappingChange;
using models::lambda_mapping::MappingPage;
using models::lambda_mapping::MappingQuery;
using models::lambda_mapping::MappingSettings;
using models::lambda_mapping::NewMapping;

class LoopThreads;
class RoleDecisions;
namespace catalog {
class MappingCatalog;
}
namespace conveyor {
class Conveyor;
}
namespace queues {
class QueueConveyor;
}

struct MappingsParts {
    std::string account;
    // The pause of an SQS loop after each pass.
    std::chrono::nanoseconds interval = std::chrono::milliseconds(250);
    std::shared_ptr<const Functions> functions;
    std::shared_ptr<const invocation::FunctionInvocation> invoker;
    // Lists the shards of a stream that a new mapping names; none: such mappings are refused.
    std::shared_ptr<invocation::StreamSource> streams;
    std::shared_ptr<const ids::IdSource> ids;
    std::shared_ptr<const clock::Clock> clock;
    // Runs the transitions and the invocations.
    std::shared_ptr<background::Background> background;
    loops::PaceHandle pace;
    // Where stream mappings write the records they give up; none: such records are dropped.
    std::shared_ptr<const invocation::ObjectWriter> objects;
};

class EventSourceMappings {
  public:
    explicit EventSourceMappings(MappingsParts parts);
    EventSourceMappings(const EventSourceMappings&) = delete;
    EventSourceMappings& operator=(const EventSourceMappings&) = delete;
    ~EventSourceMappings();

    // SQS mappings are served through this service; without it they are refused ("SQS adapter
    // is not configured"). Replaces an earlier one; before the service is shared.
    EventSourceMappings& with_sqs(std::shared_ptr<invocation::MessageQueues> queues);
    // Under enforcement "all": a function whose role may not read and delete the queue's
    // messages (or read the stream, or write to the on-failure bucket) is refused, and a running
    // mapping whose role no longer may is disabled (roles.hpp). Before the service is shared.
    EventSourceMappings& with_roles(std::shared_ptr<const ExecutionRoles> roles);

    // The new mapping, in state Creating. Throws the first broken rule; nothing is stored then.
    EventSourceMapping create(std::string_view region, const NewMapping& request);
    // Another region's mapping is not found.
    EventSourceMapping get(std::string_view region, std::string_view uuid) const;
    MappingPage list(std::string_view region, const MappingQuery& query) const;
    // The changed mapping, in state Updating, Enabling or Disabling.
    EventSourceMapping update(std::string_view region, std::string_view uuid,
                              const MappingChange& change);
    // The mapping in state Deleting; it goes once its transition settles.
    EventSourceMapping delete_mapping(std::string_view region, std::string_view uuid);

    // The function a name or ARN names in the region, its ARN qualified as the name was.
    ResolvedFunction function(std::string_view region, std::string_view name) const;
    // Settles the mapping at that generation in the background and runs what it then needs.
    void transition(const std::string& uuid, std::uint64_t generation);
    // The update rule: only Enabled or Disabled mappings change; the settings are merged (or
    // replaced by `settings`, as checked for queues), the state follows the enabled flag.
    static EventSourceMapping updated(const EventSourceMapping& current,
                                      const MappingChange& change,
                                      const std::optional<ResolvedFunction>& function,
                                      const std::optional<MappingSettings>& settings,
                                      models::lambda_mapping::Instant now);

    // Ends the loops: every wait ends, an invocation under way is abandoned, and the loops are
    // joined until `deadline`. Later transitions start none.
    void stop(std::chrono::milliseconds deadline);
    // The SQS loops and shard polls running now.
    std::size_t live_loops() const;
    const std::shared_ptr<catalog::MappingCatalog>& catalog() const { return catalog_; }

  private:
    // The role of the function may receive, delete and read attributes of the queue.
    void check_role(const ResolvedFunction& function, std::string_view queue_arn) const;
    // The role of the function may read the stream and write to the on-failure bucket.
    void check_stream_role(const ResolvedFunction& function, std::string_view stream_arn,
                           const std::optional<std::string>& destination) const;

    MappingsParts parts_;
    std::shared_ptr<catalog::MappingCatalog> catalog_;
    std::shared_ptr<LoopThreads> loops_;
    // The decisions of the running mappings, shared with both conveyors.
    std::shared_ptr<RoleDecisions> decisions_;
    std::shared_ptr<invocation::MessageQueues> queues_;
    std::shared_ptr<queues::QueueConveyor> conveyor_;
    // Stream mappings; none without a stream source.
    std::shared_ptr<conveyor::Conveyor> streams_;
    std::shared_ptr<const ExecutionRoles> roles_;
};

}  // namespace quoravin::services::lambda::mappings
