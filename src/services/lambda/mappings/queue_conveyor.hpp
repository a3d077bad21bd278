// QueueConveyor: how SQS queues feed functions. One loop per enabled SQS mapping (`poll`) runs
// passes (`deliver`): receive messages from the queue in process, keep those the mapping's
// filters accept (deleting the others unseen), invoke the function with the batch while keeping
// its messages hidden, delete the messages that succeeded and note the outcome on the mapping.
// A message is deleted only after its success, so delivery is at least once. Shared by every SQS
// mapping; it holds no lock across a call into SQS or Lambda. Safe to share between threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/lambda_mapping.hpp"
#include "services/lambda/forward.hpp"
#include "services/lambda/mappings/awaited.hpp"
#include "services/lambda/mappings/queues.hpp"
#include "services/loops/pace.hpp"

namespace quoravin::services::lambda::mappings {

class Functions;
class RoleDecisions;
namespace catalog {
class MappingCatalog;
}
namespace filter {
class RecordFilter;
}

namespace queues {

struct QueueConveyorParts {
    std::shared_ptr<const invocation::FunctionInvocation> invoker;
    loops::PaceHandle pace;
    std::shared_ptr<invocation::MessageQueues> queues;
    std::shared_ptr<catalog::MappingCatalog> catalog;
    std::shared_ptr<const Functions> functions;
    // Where invocations run, so that the loop can extend visibilities while it waits.
    std::shared_ptr<background::Background> background;
    // The pause after every pass, and the longest wait of a batching window.
    std::chrono::nanoseconds interval = std::chrono::milliseconds(250);
    // Decides the function's role before every pass; none: no decision.
    std::shared_ptr<const RoleDecisions> roles;
};

class QueueConveyor {
  public:
    explicit QueueConveyor(QueueConveyorParts parts);
    QueueConveyor(const QueueConveyor&) = delete;
    QueueConveyor& operator=(const QueueConveyor&) = delete;

    // Runs passes, one interval apart, while the mapping is active at that generation and the
    // conveyor is not stopping. A failed pass notes "PROBLEM: {code}" and the loop goes on; a
    // role that may no longer read the queue disables the mapping before the pass.
    void poll(const std::string& uuid, std::uint64_t generation) const;
    // One pass over the mapping as read for it, with its parsed filters. Throws the AwsError
    // that ended it; a pass ended by the stop returns and leaves its messages to reappear.
    void deliver(const EventSourceMapping& mapping, const filter::RecordFilter& filter) const;

    // Refuses a queue whose VisibilityTimeout is below the function's timeout:
    // "InvalidParameterValueException" (400) "Queue visibility timeout must be at least the
    // function timeout"; the queue's and the function's errors pass unchanged.
    void validate_visibility(std::string_view region, std::string_view queue_arn,
                             std::string_view function_arn) const;
    // The function's timeout in seconds. Throws "InvalidParameterValueException" for an ARN
    // that names no function, and Lambda's not-found errors.
    std::uint32_t timeout(std::string_view region, std::string_view function_arn) const;

    // Ends every loop at its next wait; an invocation under way is abandoned (its messages
    // reappear once their visibility timeout has run out).
    void stop();
    bool stopping() const { return stopping_.load(); }

  private:
    // The function's outcome; none when the stop ended the wait.
    std::optional<Invoked> invoke(const EventSourceMapping& mapping, nlohmann::json event,
                                  const std::string& url, std::uint32_t visibility,
                                  const std::vector<nlohmann::json>& batch) const;
    // DeleteMessageBatch, ten at a time in order; a failed entry throws its error.
    void remove(std::string_view region, const std::string& url,
                const std::vector<nlohmann::json>& messages) const;
    // ChangeMessageVisibilityBatch to `seconds`, ten at a time in order; likewise.
    void extend(std::string_view region, const std::string& url,
                const std::vector<nlohmann::json>& messages, std::uint32_t seconds) const;

    QueueConveyorParts parts_;
    std::atomic<bool> stopping_ = false;
    // The invocations awaited now, which the stop interrupts.
    AwaitedInvocations invocations_;
};

}  // namespace queues
}  // namespace quoravin::services::lambda::mappings
