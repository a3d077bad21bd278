/*
 * Takes a queued work item to its target, one at a time or in a queue batch. A single send first
 * asks the region link whether the way from the rule's region to the target's is open. If so it
 * goes out at once; otherwise the link receives a closure that does the same later. Both ways end
 * in one function that checks the maker's permission, builds the payload and picks the adapter by
 * the kind of the target ARN. Batches bypass that function, so the caller has to ask first whether
 * an item may be batched, then build entries and read one outcome per entry.
 */
#include "services/events/sends.hpp"

#include <spdlog/spdlog.h>

#include "models/aws/arn.hpp"
#include "models/error.hpp"
#include "models/iam/acting.hpp"
#include "services/invocation/acting_authority.hpp"
#include "services/invocation/execution_launch.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/invocation/log_ingestion.hpp"
#include "services/invocation/message_queues.hpp"
#include "services/invocation/topic_publication.hpp"
#include "services/partitions/link.hpp"

namespace quoravin::services::events::delivery {

namespace {

using nlohmann::json;
using partitions::link::Passage;

// Returns empty text for a value that is not an object, a missing member and a member that is not
// a string, so callers can't tell these from a member that is really empty.
std::string text_member(const json& object, const char* name) {
    if (!object.is_object()) return {};
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Falls back to a static null so that the returned reference stays valid when the item has no
// event. Otherwise the reference points into the item's event and must not outlive it.
const json& event_of(const Work& work) {
    static const json none;
    return work.event ? work.event->value : none;
}

}  // namespace

models::observability::RequestContext send_context(const Work& work) {
    const auto& event = event_of(work);
    models::observability::RequestContext context;
    if (event.is_object()) {
        // The detail may be any JSON value, such as a string or a list; `text_member` then leaves
        // the request id empty instead of throwing.
        if (const auto detail = event.find("detail"); detail != event.end()) {
            context.request_id = text_member(*detail, "requestId");
        }
    }
    context.lineage = work.lineage;
    context.region = text_member(event, "region");
    return context;
}

// Returns the error instead of throwing it, because `batches` only needs to know that there is one
// while `send_open` throws it.
std::optional<AwsError> refusal(const Adapters& adapters, const models::events::Target& target,
                                const std::string& rule) {
    namespace acting = models::iam::acting;
    if (!adapters.acting || !target.maker) return std::nullopt;
    // An ARN of no known kind is not refused here; `send_open` reports it as an InternalFailure
    // after this check has passed.
    const auto kind = TargetKind::of(target.arn);
    if (!kind) return std::nullopt;
    const acting::Site* site = nullptr;
    switch (kind->kind) {
        case TargetKind::Lambda:
            site = &acting::site("events", "PutTargets", "lambda:InvokeFunction");
            break;
        case TargetKind::StateMachine:
            site = &acting::site("events", "PutTargets", "states:StartExecution");
            break;
        case TargetKind::Sns:
            site = &acting::site("events", "PutTargets", "sns:Publish");
            break;
        case TargetKind::Sqs:
            site = &acting::site("events", "PutTargets", "sqs:SendMessage");
            break;
        // No maker check applies to a log group. `send_open` calls `authorize_event_target` before
        // it ingests anything.
        case TargetKind::Logs:
            return std::nullopt;
    }
    // The region and resource come from the target's ARN, while the rule's ARN goes along as the
    // source of the call. A rule in one region with a target in another is therefore decided in
    // the target's region.
    if (adapters.acting->allows(*site, invocation::Actor{*target.maker, {}},
                                models::aws::arn_region(target.arn), target.arn, rule)) {
        return std::nullopt;
    }
    return AwsError("AccessDenied",
                    "User: " + *target.maker + " is not authorized to perform: " +
                        std::string(site->action) + " on resource: " + target.arn,
                    403);
}

void send(const Adapters& adapters, const Work& work) {
    const models::region::Region source(std::string(models::aws::arn_region(work.rule)));
    const models::region::Region target(std::string(models::aws::arn_region(work.target.arn)));
    if (adapters.link && adapters.link->admits(source, target) != Passage::Open) {
        // The link decides when, and whether, the held send runs; nobody hears of its outcome.
        adapters.link->carry(
            source, target,
            [adapters, target = work.target, event = work.event, rule = work.rule, id = work.id] {
                // This runs after `send` has returned, so the closure holds its own copies of what
                // it needs instead of a reference to `work`. The maker's permission is checked at
                // this point too, inside `send_open`, so a right withdrawn while the send was held
                // still stops it. No caller is left to receive the error, hence the log line.
                try {
                    send_open(adapters, target, event ? event->value : json(nullptr), rule, id);
                } catch (const AwsError& error) {
                    spdlog::warn("Held EventBridge target failed code={}", error.code);
                }
            });
        return;
    }
    send_open(adapters, work.target, event_of(work), work.rule, work.id);
}

bool batches(const Adapters& adapters, const Work& work) {
    const auto kind = TargetKind::of(work.target.arn);
    // The order matters: the kind is tested first, so the permission check runs only for queues. A
    // refused item answers false and goes through `send`, which raises the refusal as that item's
    // own error.
    if (!kind || *kind != TargetKind::Sqs || refusal(adapters, work.target, work.rule))
        return false;
    // Asks the link the same question as `send`. A held pair of regions must not be batched,
    // because `send_batch` calls the queue directly and would go round the link.
    return !adapters.link ||
           adapters.link->admits(
               models::region::Region(std::string(models::aws::arn_region(work.rule))),
               models::region::Region(std::string(models::aws::arn_region(work.target.arn)))) ==
               Passage::Open;
}

json queue_entry(const Work& work, std::string_view id) {
    // The body is the payload serialised to text, the same form that `send_open` gives a single
    // message.
    json entry = {{"Id", id}, {"MessageBody", payload(work.target, event_of(work)).dump()}};
    if (work.target.sqs_message_group_id) {
        entry["MessageGroupId"] = *work.target.sqs_message_group_id;
    }
    return entry;
}

std::vector<std::optional<AwsError>> send_batch(const Adapters& adapters,
                                                const std::string& queue_arn, const json& entries) {
    if (!adapters.sqs) throw AwsError("InternalFailure", "SQS target adapter is unavailable", 500);
    const auto reply = adapters.sqs->execute(models::aws::arn_region(queue_arn), "SendMessageBatch",
                                             {{"QueueUrl", queue_arn}, {"Entries", entries}});
    // Each entry starts as failed, and the reply has to clear it. An entry that the reply lists
    // under neither heading therefore stays an InternalFailure instead of passing for sent.
    std::vector<std::optional<AwsError>> outcomes(
        entries.size(), AwsError("InternalFailure", "SendMessageBatch left the entry out", 500));
    // Finds an entry's position from the id in the reply, whose order need not match the request.
    // Ids must be unique within a batch, since the first match wins; an unknown or missing id is
    // ignored.
    const auto place = [&](const json& listed) -> std::optional<std::size_t> {
        const auto id = listed.find("Id");
        if (id == listed.end() || !id->is_string()) return std::nullopt;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i]["Id"] == *id) return i;
        }
        return std::nullopt;
    };
    for (const auto& sent : reply.value("Successful", json::array())) {
        if (const auto i = place(sent)) outcomes[*i].reset();
    }
    // Read after the successes, so an id listed in both ends as failed. With three entries, ids 0
    // and 2 successful and id 1 failed, the outcomes are none, a 400 error and none.
    for (const auto& failed : reply.value("Failed", json::array())) {
        if (const auto i = place(failed)) {
            outcomes[*i] =
                AwsError(failed.value("Code", "InternalFailure"), failed.value("Message", ""), 400);
        }
    }
    return outcomes;
}

void send_open(const Adapters& adapters, const models::events::Target& target, const json& event,
               const std::string& rule, const std::string& id) {
    // Decided when it is made, for the one who put the target.
    if (auto refused = refusal(adapters, target, rule)) throw std::move(*refused);
    // Built before the adapter is looked up, so a payload error is thrown ahead of a missing
    // adapter's.
    const auto sent = payload(target, event);
    const std::string region(models::aws::arn_region(target.arn));
    const auto kind = TargetKind::of(target.arn);
    if (!kind) throw AwsError("InternalFailure", "unsupported target " + target.arn, 500);
    // Functions and state machines take the payload as JSON, while topics, queues and log groups
    // take it as serialised text. Each case checks its own adapter first, since any of them may be
    // null.
    switch (kind->kind) {
        case TargetKind::Lambda:
            if (!adapters.functions) {
                throw AwsError("InternalFailure", "Lambda target adapter is unavailable", 500);
            }
            adapters.functions->invoke_async(region, target.arn, sent);
            return;
        case TargetKind::StateMachine:
            if (!adapters.executions) {
                throw AwsError("InternalFailure", "Step Functions target adapter is unavailable",
                               500);
            }
            adapters.executions->start(region, target.arn, sent);
            return;
        case TargetKind::Sns:
            if (!adapters.sns) {
                throw AwsError("InternalFailure", "SNS target adapter is unavailable", 500);
            }
            adapters.sns->publish(region, target.arn, sent.dump());
            return;
        case TargetKind::Sqs: {
            if (!adapters.sqs) {
                throw AwsError("InternalFailure", "SQS target adapter is unavailable", 500);
            }
            json input = {{"MessageBody", sent.dump()}};
            if (target.sqs_message_group_id) input["MessageGroupId"] = *target.sqs_message_group_id;
            adapters.sqs->send(region, target.arn, input);
            return;
        }
        case TargetKind::Logs: {
            if (!adapters.logs) {
                throw AwsError("InternalFailure", "Logs target adapter unavailable", 500);
            }
            // Must come before the write: it authorises the rule for this log group and returns
            // the group that the event is then written to.
            auto group = adapters.logs->authorize_event_target(region, target.arn, rule);
            adapters.logs->ingest_structured(
                {region, std::move(group), std::string(logs_stream), id, sent.dump()},
                std::nullopt);
            return;
        }
    }
}

}  // namespace quoravin::services::events::delivery
