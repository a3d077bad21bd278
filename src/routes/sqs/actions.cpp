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

// The queues a call has SQS send to for the caller: a RedrivePolicy's dead-letter queue, a move
// task's destination. She must be allowed to send there herself.
void add_sends(std::string_view operation, const Scope& scope, const Input& input,
               Targets& targets) {
    namespace acting = services::iam::actions::acting;
    const auto send_to = [&](const acting::Site& site, const std::string& queue) {
        targets.push_back(acting::target(site, scope.arn("sqs", queue_name(queue))));
    };
    if (operation == "StartMessageMoveTask") {
        if (const auto destination = input.text("DestinationArn")) {
            send_to(acting::site("sqs", "StartMessageMoveTask", "sqs:SendMessage"), *destination);
        }
        return;
    }
    const auto policy = attribute(input, "RedrivePolicy");
    if (!policy) return;
    const auto dead_letter = services::sqs::redrive_target({{"RedrivePolicy", *policy}});
    if (!dead_letter) return;
    if (operation == "CreateQueue") {
        send_to(acting::site("sqs", "CreateQueue", "sqs:SendMessage"), *dead_letter);
    } else if (operation == "SetQueueAttributes") {
        send_to(acting::site("sqs", "SetQueueAttributes", "sqs:SendMessage"), *dead_letter);
    }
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
    std::optional<Targets> out;
    if (operation == "CreateQueue" || operation == "GetQueueUrl") {
        out = same("sqs", action, scope.arn("sqs", input.required("QueueName")));
    } else if (listed(queue_operations, operation)) {
        out = same("sqs", action, scope.arn("sqs", queue_name(input.required("QueueUrl"))));
    } else if (operation == "StartMessageMoveTask" || operation == "ListMessageMoveTasks") {
        out = same("sqs", action, input.required("SourceArn"));
    }
    if (out) {
        add_sends(operation, scope, input, *out);
        return out;
    }
    if (operation == "ListQueues" || operation == "CancelMessageMoveTask") {
        return same("sqs", action, "*");
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::sqs::actions
