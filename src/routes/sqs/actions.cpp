#include "routes/sqs/actions.hpp"

#include <array>

#include "models/operation_table.hpp"
#include "services/iam/actions/acting.hpp"
#include "services/sqs/attributes.hpp"

namespace quoravin::routes::sqs::actions {

using models::operation_table::listed;
using services::iam::actions::same;

namespace {

constexpr std::array<std::string_view, 17> queue_operations{"DeleteQueue",
                                                            "SendMessage",
                                                            "SendMessageBatch",
                                                            "ReceiveMessage",
                                                            "DeleteMessage",
                                                            "DeleteMessageBatch",
                                                            "ChangeMessageVisibility",
                                                            "ChangeMessageVisibilityBatch",
                                                            "PurgeQueue",
                                                            "GetQueueAttributes",
                                                            "SetQueueAttributes",
                                                            "TagQueue",
                                                            "UntagQueue",
                                                            "ListQueueTags",
                                                            "AddPermission",
                                                            "RemovePermission",
                                                            "ListDeadLetterSourceQueues"};

// The attribute `name` of a CreateQueue or SetQueueAttributes input: a member of its JSON
// "Attributes", or the value of its numbered Query pair ("Attribute.N.Name", "Attribute.N.Value").
std::optional<std::string> attribute(const Input& input, std::string_view name) {
    const auto& object = input.object();
    if (const auto attributes = object.find("Attributes");
        attributes != object.end() && attributes->is_object()) {
        const auto found = attributes->find(name);
        if (found == attributes->end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    }
    for (int n = 1;; ++n) {
        const auto prefix = "Attribute." + std::to_string(n) + ".";
        const auto given = input.text(prefix + "Name");
        if (!given) return std::nullopt;
        if (*given == name) return input.text(prefix + "Value");
    }
}

// The queues a call has SQS send to for the caller: a move task's destination, a RedrivePolicy's
// dead-letter queue. She must be allowed to send there herself, as the call's acting row says.
Targets with_sends(Targets targets, std::string_view operation, const Scope& scope,
                   const Input& input) {
    namespace acting = services::iam::actions::acting;
    const auto* site = acting::find("sqs", operation, "sqs:SendMessage");
    if (site == nullptr) return targets;
    auto queue = input.text("DestinationArn");
    if (!queue) {
        if (const auto policy = attribute(input, "RedrivePolicy")) {
            queue = services::sqs::redrive_target({{"RedrivePolicy", *policy}});
        }
    }
    if (queue) targets.push_back(acting::target(*site, scope.arn("sqs", queue_name(*queue))));
    return targets;
}

}  // namespace

std::string queue_name(std::string_view queue_url) {
    if (queue_url.size() > 3 && queue_url.starts_with("arn:")) {
        return std::string(queue_url.substr(queue_url.rfind(':') + 1));
    }
    while (queue_url.ends_with('/')) queue_url.remove_suffix(1);
    const auto slash = queue_url.rfind('/');
    return std::string(slash == std::string_view::npos ? queue_url : queue_url.substr(slash + 1));
}

std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input) {
    std::string_view action = operation;
    if (action.size() >= 5 && action.ends_with("Batch")) action.remove_suffix(5);
    if (operation == "CreateQueue" || operation == "GetQueueUrl") {
        return with_sends(same("sqs", action, scope.arn("sqs", input.required("QueueName"))),
                          operation, scope, input);
    }
    if (listed(queue_operations, operation)) {
        return with_sends(
            same("sqs", action, scope.arn("sqs", queue_name(input.required("QueueUrl")))),
            operation, scope, input);
    }
    if (operation == "StartMessageMoveTask" || operation == "ListMessageMoveTasks") {
        return with_sends(same("sqs", action, input.required("SourceArn")), operation, scope,
                          input);
    }
    if (operation == "ListQueues" || operation == "CancelMessageMoveTask") {
        return same("sqs", action, "*");
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::sqs::actions
