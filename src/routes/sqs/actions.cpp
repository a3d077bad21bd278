#include "routes/sqs/actions.hpp"

#include <array>

#include "models/operation_table.hpp"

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
        return same("sqs", action, scope.arn("sqs", input.required("QueueName")));
    }
    if (listed(queue_operations, operation)) {
        return same("sqs", action, scope.arn("sqs", queue_name(input.required("QueueUrl"))));
    }
    if (operation == "StartMessageMoveTask" || operation == "ListMessageMoveTasks") {
        return same("sqs", action, input.required("SourceArn"));
    }
    if (operation == "ListQueues" || operation == "CancelMessageMoveTask") {
        return same("sqs", action, "*");
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::sqs::actions
