#include "routes/sqs/sqs.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "models/request_parameters.hpp"
#include "models/sqs/address.hpp"
#include "routes/protocol/query.hpp"
#include "routes/sqs/actions.hpp"
#include "routes/sqs/query_input.hpp"
#include "routes/sqs/replies.hpp"
#include "models/iam/acting.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin::routes::sqs {

namespace {

using nlohmann::json;

// One place among the waiting receives, given back when the wait ends.
class WaitingSlot {
  public:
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
        if (held_) --waiting_;
    }
    bool held() const { return held_; }

  private:
    std::atomic<std::size_t>& waiting_;
    bool held_ = false;
};

// A body the protocol cannot read as it was sent: malformed JSON, or text that is not UTF-8.
AwsError unreadable_input() { return AwsError("InvalidParameterValue", "Invalid JSON", 400); }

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

// The queue URL a Query request names by its path, when it names none by parameter.
std::optional<std::string> path_queue(services::sqs::Sqs& service, const AwsRequest& request,
                                      const models::query::QueryParams& params) {
    if (params.get("QueueUrl") || request.path == "/" || request.path.empty()) return std::nullopt;
    return service.resolve_url_for_path(request.region.name(), request.path);
}

}  // namespace

SqsEndpoint::SqsEndpoint(std::shared_ptr<services::sqs::Sqs> service)
    : service_(std::move(service)),
      json_("application/x-amz-json-1.0"),
      query_(std::string(xml_namespace)) {}

std::optional<std::vector<models::endpoint::PermissionTarget>> SqsEndpoint::move_back_targets(
    const AwsRequest& request) const {
    namespace actions = services::iam::actions;
    const auto operation = actions::operation(request);
    if (operation != "StartMessageMoveTask") return std::nullopt;
    const auto input = actions::Input::of(request, request.header("x-amz-target").has_value());
    const auto source = input.text("SourceArn");
    if (!source || input.text("DestinationArn")) return std::nullopt;
    const actions::Scope scope{request.region.name(), service_->identity().account};
    auto out = sqs::actions::targets(*operation, scope, input);
    constexpr const auto& moving =
        models::iam::acting::site("sqs", "StartMessageMoveTask", "sqs:SendMessage");
    for (auto& queue : service_->return_queues(request.region.name(), *source)) {
        out->push_back(models::iam::acting::target(moving, std::move(queue)));
    }
    return out;
}

std::optional<std::vector<models::endpoint::PermissionTarget>> SqsEndpoint::permission_targets(
    const AwsRequest& request) const {
    if (auto moving = move_back_targets(request)) return moving;
    if (request.header("x-amz-target")) return std::nullopt;
    const auto& params = models::request::parameters_of(request)->pairs();
    const auto action = params.get("Action");
    if (!action) return std::nullopt;
    const auto url = path_queue(*service_, request, params);
    if (!url) return std::nullopt;
    namespace actions = services::iam::actions;
    auto input = actions::Input::of(request, false).object();
    input["QueueUrl"] = *url;
    const actions::Scope scope{request.region.name(), service_->identity().account};
    return sqs::actions::targets(*action, scope, actions::Input(std::move(input)));
}

void SqsEndpoint::stop() { service_->notifier().stop(); }

json SqsEndpoint::run(const AwsRequest& request, std::string_view operation,
                      const json& input) const {
    const auto region = request.region.name();
    if (operation != "ReceiveMessage" || !input.is_object()) {
        return service_->execute(region, operation, input,
                                 reply_base(request, operation, service_->identity().endpoint));
    }
    const auto started = std::chrono::steady_clock::now();
    const auto has_messages = [](const json& reply) {
        const auto messages = reply.find("Messages");
        return messages != reply.end() && messages->is_array() && !messages->empty();
    };
    // Most receives find something at once: the wait is looked up only for one that does not.
    // A refused receive answers the wait's own refusal first, as the wait is checked first.
    json reply;
    try {
        reply = service_->execute(region, operation, input);
    } catch (const AwsError&) {
        service_->wait_seconds(region, input);
        throw;
    }
    if (has_messages(reply)) return reply;
    const auto wait = service_->wait_seconds(region, input);
    if (wait.seconds == 0) return reply;
    const auto deadline = started + std::chrono::seconds(wait.seconds);
    auto& notifier = service_->notifier();
    std::optional<WaitingSlot> slot;
    for (;;) {
        // Taken before the attempt, so a change committed after it still ends the wait.
        const auto seen = notifier.generation(wait.key);
        reply = service_->execute(region, operation, input);
        const auto now = std::chrono::steady_clock::now();
        if (has_messages(reply) || now >= deadline || notifier.stopped()) return reply;
        if (!slot) {
            slot.emplace(waiting_, waiting_limit_.load());
            if (!slot->held()) return reply;
        }
        // Until something commits to the queue, or a hidden message's time comes.
        auto until = deadline;
        if (const auto due = service_->next_visible(wait.key)) {
            until = std::min(until, now + std::max(*due, std::chrono::milliseconds(1)));
        }
        notifier.wait(wait.key, seen, until);
    }
}

AwsResponse SqsEndpoint::respond(AwsRequest request) const {
    if (request.header("x-amz-target")) return respond_json(request);
    return respond_query(request);
}

AwsResponse SqsEndpoint::respond_json(const AwsRequest& request) const {
    const auto& request_id = request.request_id;
    return models::endpoint::guarded_answer(
        "SQS request",
        [&] {
            const auto target = *request.header("x-amz-target");
            if (target.size() < 10 || !target.starts_with("AmazonSQS.")) {
                throw AwsError("UnknownOperationException", "Expected AmazonSQS target", 400);
            }
            // Read with the system's JSON reader and its nesting bound when the gateway decoded
            // the request; deeper or malformed bodies have no parameters.
            const auto* input = models::request::parameters_of(request)->json();
            if (input == nullptr) throw unreadable_input();
            const auto operation = target.substr(target.rfind('.') + 1);
            return json_.success(request_id, run(request, operation, *input));
        },
        [&](const AwsError& error) {
            const auto type = error.status >= 500 ? "Receiver" : "Sender";
            return json_.error(error, request_id)
                .with_header("x-amzn-query-error", query_code(error.code) + ";" + type);
        });
}

AwsResponse SqsEndpoint::respond_query(const AwsRequest& request) const {
    const auto& request_id = request.request_id;
    return models::endpoint::guarded_answer(
        "SQS request",
        [&] {
            protocol::query::refuse_foreign_body(request);
            const auto decoded = models::request::parameters_of(request);
            // Text that is not UTF-8 is refused as the JSON protocol refuses it, never stored
            // (and acknowledged) with replacement characters in its place.
            if (decoded->ill_formed_body()) throw unreadable_input();
            const auto& params = decoded->pairs();
            const auto action = params.get("Action");
            if (!action) throw AwsError::missing_parameter("Action");
            auto input = query_input(params, *action);
            if (auto url = path_queue(*service_, request, params)) input["QueueUrl"] = *url;
            const auto reply = run(request, *action, input);
            return query_.success(*action, request_id, result_nodes(*action, reply));
        },
        [&](const AwsError& error) {
            auto shown = error;
            shown.code = query_code(error.code);
            return query_.error(shown, request_id);
        });
}

}  // namespace quoravin::routes::sqs
