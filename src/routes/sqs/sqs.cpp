/*
 * Answers SQS calls over both wire protocols and holds long-polling receives open. `respond` picks
 * the protocol, takes the call's decoding and passes it to `run`, then wraps the reply or the
 * error in that protocol's form. Waiting receives share one atomic count, which `WaitingSlot`
 * raises and lowers, and sleep on the service's notifier until a change, a due message or their
 * deadline.
 */
#include "routes/sqs/sqs.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "models/iam/acting.hpp"
#include "models/sqs/address.hpp"
#include "routes/sqs/actions.hpp"
#include "routes/sqs/replies.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin::routes::sqs {

namespace {

using nlohmann::json;

// One place among the waiting receives, given back when the wait ends.
class WaitingSlot {
  public:
    // Takes a place if one is free and does not block otherwise. A failed exchange reloads
    // `current`, so the limit is tested again: with limit 2 and one waiting, two threads may both
    // read 1, but the loser then sees 2 and gives up.
    WaitingSlot(std::atomic<std::size_t>& waiting, std::size_t limit) : waiting_(waiting) {
        auto current = waiting_.load();
        while (current < limit) {
            if (waiting_.compare_exchange_weak(current, current + 1)) {
                held_ = true;
                return;
            }
        }
    }
    WaitingSlot(const WaitingSlot&) = delete;
    WaitingSlot& operator=(const WaitingSlot&) = delete;
    ~WaitingSlot() {
        // Only a place that was taken is returned; otherwise the unsigned count could wrap below
        // zero.
        if (held_) --waiting_;
    }
    bool held() const { return held_; }

  private:
    std::atomic<std::size_t>& waiting_;
    bool held_ = false;
};

// The base of the queue URLs a reply names: the endpoint the caller reached, as the real service
// answers through each of its endpoints. Only the operations that answer URLs need one.
std::string reply_base(const AwsRequest& request, std::string_view operation,
                       std::string_view configured) {
    if (operation != "CreateQueue" && operation != "GetQueueUrl" && operation != "ListQueues" &&
        operation != "ListDeadLetterSourceQueues") {
        return {};
    }
    const auto host = request.header("host");
    return models::sqs::url_base(configured,
                                 host ? std::optional<std::string_view>(*host) : std::nullopt);
}

}  // namespace

SqsEndpoint::SqsEndpoint(std::shared_ptr<services::sqs::Sqs> service)
    : service_(std::move(service)),
      json_("application/x-amz-json-1.0"),
      query_(std::string(xml_namespace)) {}

std::shared_ptr<const Decoding> SqsEndpoint::decoding(const AwsRequest& request) const {
    return decoding_of(request, service_.get());
}

models::endpoint::PermissionTargets SqsEndpoint::permission_targets(
    const AwsRequest& request) const {
    const auto decoded = decoding(request);
    // A call that could not be decoded has no operation to look at and is left to the action map.
    if (!decoded->decoded || decoded->decoded->operation != "StartMessageMoveTask") {
        return std::nullopt;
    }
    namespace actions = routes::actions;
    const actions::Input input(decoded, *decoded->decoded->input);
    const auto source = input.text("SourceArn");
    if (!source || input.text("DestinationArn")) return std::nullopt;
    const actions::Scope scope{request.region.name(), service_->identity().account};
    // Starts from the operation's ordinary targets and adds to them, so the usual permission is
    // still required.
    auto out = sqs::actions::targets(decoded->decoded->operation, scope, input);
    constexpr const auto& moving =
        models::iam::acting::site("sqs", "StartMessageMoveTask", "sqs:SendMessage");
    for (auto& queue : service_->return_queues(request.region.name(), *source)) {
        out->push_back(models::iam::acting::target(moving, std::move(queue)));
    }
    return out;
}

void SqsEndpoint::stop() { service_->notifier().stop(); }

json SqsEndpoint::run(const AwsRequest& request, const Decoded& call) const {
    const auto region = request.region.name();
    const auto& input = *call.request;
    const auto* receive = std::get_if<services::sqs::ReceiveMessage>(&input);
    if (receive == nullptr) {
        return service_->execute(
            region, input, reply_base(request, call.operation, service_->identity().endpoint));
    }
    // Measured before the first attempt, so the time that attempt takes counts towards the wait.
    const auto started = std::chrono::steady_clock::now();
    const auto has_messages = [](const json& reply) {
        const auto messages = reply.find("Messages");
        return messages != reply.end() && messages->is_array() && !messages->empty();
    };
    // Most receives find something at once: the wait is looked up only for one that does not.
    // A refused receive answers the wait's own refusal first, as the wait is checked first.
    json reply;
    try {
        reply = service_->execute(region, input);
    } catch (const AwsError&) {
        service_->wait_seconds(region, *receive);
        throw;
    }
    if (has_messages(reply)) return reply;
    const auto wait = service_->wait_seconds(region, *receive);
    if (wait.seconds == 0) return reply;
    const auto deadline = started + std::chrono::seconds(wait.seconds);
    auto& notifier = service_->notifier();
    std::optional<WaitingSlot> slot;
    for (;;) {
        // Taken before the attempt, so a change committed after it still ends the wait.
        const auto seen = notifier.generation(wait.key);
        // Tried again even on the first round, because a message may have arrived between the
        // attempt above and the reading of `seen`.
        reply = service_->execute(region, input);
        const auto now = std::chrono::steady_clock::now();
        // Tested after the attempt, so a receive whose time has run out still gets one last look
        // at the queue.
        if (has_messages(reply) || now >= deadline || notifier.stopped()) return reply;
        // The place is taken once, just before the first sleep, and kept over later rounds until
        // this function returns.
        if (!slot) {
            slot.emplace(waiting_, waiting_limit_.load());
            if (!slot->held()) return reply;
        }
        // Until something commits to the queue, or a hidden message's time comes.
        auto until = deadline;
        // A due time of 0 ms becomes 1 ms, which keeps the loop from spinning, and a time past the
        // deadline is cut to it.
        if (const auto due = service_->next_visible(wait.key)) {
            until = std::min(until, now + std::max(*due, std::chrono::milliseconds(1)));
        }
        notifier.wait(wait.key, seen, until);
    }
}

AwsResponse SqsEndpoint::respond(AwsRequest request) const {
    const auto& request_id = request.request_id;
    const auto decoded = decoding(request);
    if (request.header("x-amz-target")) {
        return models::endpoint::guarded_answer(
            "SQS request",
            [&] {
                // Called inside the guard, so an AwsError raised here is answered in this
                // protocol's error form.
                const auto& call = decoded->get();
                return json_.success(request_id, run(request, call));
            },
            [&](const AwsError& error) {
                // For QueueDoesNotExist with a status below 500, the header reads
                // "AWS.SimpleQueueService.NonExistentQueue;Sender".
                const auto type = error.status >= 500 ? "Receiver" : "Sender";
                return json_.error(error, request_id)
                    .with_header("x-amzn-query-error", query_code(error.code) + ";" + type);
            });
    }
    return models::endpoint::guarded_answer(
        "SQS request",
        [&] {
            const auto& call = decoded->get();
            const auto reply = run(request, call);
            return query_.success(call.operation, request_id, result_nodes(call.operation, reply));
        },
        [&](const AwsError& error) {
            // The caught error is const, so a copy takes the Query code; its status and message
            // stay the same.
            auto shown = error;
            shown.code = query_code(error.code);
            return query_.error(shown, request_id);
        });
}

}  // namespace quoravin::routes::sqs
