#include "routes/sqs/actions.hpp"

#include <algorithm>
#include <array>

#include "models/operation_table.hpp"
#include "models/iam/acting.hpp"
#include "services/sqs/attributes.hpp"

namespace quoravin::routes::sqs::actions {

using models::operation_table::listed;
using routes::actions::same;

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

// The attribute `name` of a CreateQueue or SetQueueAttributes input: a text member of its
// "Attributes", as the call's one decoding gives them in either protocol.
std::optional<std::string> attribute(const Input& input, std::string_view name) {
    const auto& object = input.object();
    const auto attributes = object.find("Attributes");
    if (attributes == object.end() || !attributes->is_object()) return std::nullopt;
    const auto found = attributes->find(name);
    if (found == attributes->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The queues a call has SQS send to for the caller: a move task's destination, a RedrivePolicy's
// dead-letter queue. She must be allowed to send there herself, as the call's acting row says.
Targets with_sends(Targets targets, std::string_view operation, const Scope& scope,
                   const Input& input) {
    namespace acting = models::iam::acting;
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

namespace {

// Where the queue of each operation outside `queue_operations` is named: by its name, by a
// move task's source ARN, or nowhere (the action is on every queue).
enum class Named { queue_name, source_arn, nothing };
struct NamedRow {
    std::string_view operation;
    Named named;
};
constexpr std::array named_by{NamedRow{"CreateQueue", Named::queue_name},
                              NamedRow{"GetQueueUrl", Named::queue_name},
                              NamedRow{"StartMessageMoveTask", Named::source_arn},
                              NamedRow{"ListMessageMoveTasks", Named::source_arn},
                              NamedRow{"ListQueues", Named::nothing},
                              NamedRow{"CancelMessageMoveTask", Named::nothing}};

}  // namespace

std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input) {
    std::string_view action = operation;
    if (action.size() >= 5 && action.ends_with("Batch")) action.remove_suffix(5);
    if (listed(queue_operations, operation)) {
        return with_sends(
            same("sqs", action, scope.arn("sqs", queue_name(input.required("QueueUrl")))),
            operation, scope, input);
    }
    const auto row = std::find_if(named_by.begin(), named_by.end(),
                                  [&](const NamedRow& r) { return r.operation == operation; });
    if (row == named_by.end()) return std::nullopt;
    switch (row->named) {
        case Named::queue_name:
            return with_sends(same("sqs", action, scope.arn("sqs", input.required("QueueName"))),
                              operation, scope, input);
        case Named::source_arn:
            return with_sends(same("sqs", action, input.required("SourceArn")), operation, scope,
                              input);
        case Named::nothing:
            break;
    }
    return same("sqs", action, "*");
}

}  // namespace quoravin::routes::sqs::actions
