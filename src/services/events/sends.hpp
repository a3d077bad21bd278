// The sends of EventBridge's delivery pass: one work item's payload to its target (a Lambda
// function, a state machine, an SNS topic, an SQS queue or a log group), through the region
// link when it holds the pair of regions, inside the request context the item carries. The
// adapters are copied out of the queue once per pass, so a send the pass abandons keeps what it
// uses alive. Plain values and free functions, safe from any thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/events/records.hpp"
#include "models/observability/request_context.hpp"
#include "services/events/work.hpp"

namespace quoravin::services {
namespace invocation {
class ActingAuthority;
class FunctionInvocation;
class ExecutionLaunch;
class LogIngestion;
class MessageQueues;
class TopicPublication;
}  // namespace invocation
namespace partitions::link {
class RegionLink;
}
}  // namespace quoravin::services

namespace quoravin::services::events::delivery {

// The stream of every log group target that receives EventBridge's deliveries.
inline constexpr std::string_view logs_stream = "eventbridge";

// Up to this many items bound for one SQS queue go as one SendMessageBatch, their bodies
// together within this many bytes: one durable commit of the queue instead of ten.
inline constexpr std::size_t queue_batch_items = 10;
inline constexpr std::size_t queue_batch_bytes = 256 * 1024;

// What the sends reach their targets through; any of them may be missing.
struct Adapters {
    std::shared_ptr<const invocation::FunctionInvocation> functions;
    std::shared_ptr<const invocation::ExecutionLaunch> executions;
    std::shared_ptr<partitions::link::RegionLink> link;
    std::shared_ptr<invocation::TopicPublication> sns;
    std::shared_ptr<invocation::MessageQueues> sqs;
    std::shared_ptr<invocation::LogIngestion> logs;
    // The decision of each send for the target's maker; none: every send goes ahead.
    std::shared_ptr<const invocation::ActingAuthority> acting;
};

// Why the item's target may not be sent to now, or none: its maker (kept with a target put
// under enforcement) may no longer take the target's send action ("sqs:SendMessage",
// "sns:Publish", "lambda:InvokeFunction", "states:StartExecution") on it, the target's own
// policy joining; "AccessDenied" (403). A log group's own policy decides at its send.
std::optional<AwsError> refusal(const Adapters& adapters, const models::events::Target& target,
                                const std::string& rule);

// The context one send runs in: the event's "detail"."requestId" (opaque text, empty when it is
// not a string), the item's lineage and the event's "region".
models::observability::RequestContext send_context(const Work& work);

// Sends the item's event to its target. When the region link holds traffic from the rule's
// region to the target's, the link takes a held send (whose failure is only logged, "Held
// EventBridge target failed") and this returns at once: the item counts as delivered. Throws
// the send's AwsError.
void send(const Adapters& adapters, const Work& work);

// Whether the items of the item's target may go in batches: an SQS queue that the region link
// (if any) lets the rule's region reach at once, and the item's maker may still send to.
bool batches(const Adapters& adapters, const Work& work);

// The SendMessageBatch entry of an item (its payload as the body, its message group), with the
// entry id `id`. Throws the payload's AwsError.
nlohmann::json queue_entry(const Work& work, std::string_view id);

// Sends the entries to the SQS queue as one SendMessageBatch: one outcome per entry, in order
// (none: sent). Throws what fails the whole call ("SQS target adapter is unavailable", the
// queue's refusal).
std::vector<std::optional<AwsError>> send_batch(const Adapters& adapters,
                                                const std::string& queue_arn,
                                                const nlohmann::json& entries);

// Sends `event` (as the target's payload) to the target at once. Throws the payload's or the
// target service's AwsError; a missing adapter or a target of no kind is "InternalFailure" (500).
void send_open(const Adapters& adapters, const models::events::Target& target,
               const nlohmann::json& event, const std::string& rule, const std::string& id);

}  // namespace quoravin::services::events::delivery
