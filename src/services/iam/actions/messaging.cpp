/*
 * Decides which IAM action and resource an SQS or SNS request is checked against. Both entry
 * points sort the operation by the parameter that names its resource, build an ARN or take the one
 * given, and return a single target. A missing required parameter throws, while an unknown
 * operation gives nothing, which `ActionMap::targets` reports as "no mapping".
 */
#include "services/iam/actions/messaging.hpp"

#include <algorithm>
#include <array>

namespace quoravin::services::iam::actions::messaging {

namespace {

// The length is deduced, so that tables of different sizes share one search. Names match by exact
// case.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view operation) {
    return std::find(names.begin(), names.end(), operation) != names.end();
}

// Operations that name their queue by `QueueUrl`. The batch forms are listed in full because the
// lookup uses the operation as sent, not the shortened action. Keep the count equal to the names:
// too small does not compile, too large leaves empty entries that match an empty operation.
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

constexpr std::array<std::string_view, 8> topic_operations{
    "DeleteTopic",   "Subscribe",        "ConfirmSubscription", "GetTopicAttributes",
    "SetTopicAttributes", "AddPermission", "RemovePermission",   "ListSubscriptionsByTopic"};
// These requests name a subscription but are checked on the topic it belongs to.
constexpr std::array<std::string_view, 3> subscription_operations{
    "Unsubscribe", "GetSubscriptionAttributes", "SetSubscriptionAttributes"};
constexpr std::array<std::string_view, 3> tag_operations{"TagResource", "UntagResource",
                                                         "ListTagsForResource"};

// The topic of a subscription ARN: the text before its last ":".
std::string subscription_topic(std::string_view arn) {
    // "arn:aws:sns:us-east-1:123456789012:news:1a2b" gives the same text without ":1a2b". A text
    // without a colon is kept whole.
    const auto colon = arn.rfind(':');
    return std::string(colon == std::string_view::npos ? arn : arn.substr(0, colon));
}

}  // namespace

std::string queue_name(std::string_view queue_url) {
    if (queue_url.size() > 3 && queue_url.starts_with("arn:")) {
        // "arn:aws:sqs:us-east-1:123456789012:jobs" gives "jobs". The colon is sure to be found,
        // as the prefix just tested holds one.
        return std::string(queue_url.substr(queue_url.rfind(':') + 1));
    }
    while (queue_url.ends_with('/')) queue_url.remove_suffix(1);
    // With the trailing slashes gone, a URL ending in "/jobs/" gives "jobs" and not an empty name;
    // a bare queue name has no slash and is returned whole.
    const auto slash = queue_url.rfind('/');
    return std::string(slash == std::string_view::npos ? queue_url : queue_url.substr(slash + 1));
}

std::optional<Targets> sqs(std::string_view operation, const Scope& scope, const Input& input) {
    std::string_view action = operation;
    // A batch is authorized as its single form, so "SendMessageBatch" is checked as
    // "sqs:SendMessage". Only `action` is shortened; the comparisons below still use `operation`.
    if (action.size() >= 5 && action.ends_with("Batch")) action.remove_suffix(5);
    if (operation == "CreateQueue" || operation == "GetQueueUrl") {
        return same("sqs", action, scope.arn("sqs", input.required("QueueName")));
    }
    if (listed(queue_operations, operation)) {
        return same("sqs", action, scope.arn("sqs", queue_name(input.required("QueueUrl"))));
    }
    if (operation == "StartMessageMoveTask" || operation == "ListMessageMoveTasks") {
        // The request already carries a full ARN, so nothing is built from the scope.
        return same("sqs", action, input.required("SourceArn"));
    }
    if (operation == "ListQueues" || operation == "CancelMessageMoveTask") {
        return same("sqs", action, "*");
    }
    return std::nullopt;
}

std::optional<Targets> sns(std::string_view operation, const Scope& scope, const Input& input) {
    if (operation == "CreateTopic") {
        return same("sns", operation, scope.arn("sns", input.required("Name")));
    }
    if (listed(topic_operations, operation)) {
        return same("sns", operation, input.required("TopicArn"));
    }
    if (operation == "Publish") {
        // The topic goes before `TargetArn`. A message that names neither, such as one sent to a
        // phone number, is checked on "*".
        auto resource = input.text("TopicArn");
        if (!resource) resource = input.text("TargetArn");
        return same("sns", operation, resource.value_or("*"));
    }
    // Unlike `Publish`, a batch has no fallback: without a `TopicArn` it throws.
    if (operation == "PublishBatch") return same("sns", "Publish", input.required("TopicArn"));
    if (listed(subscription_operations, operation)) {
        return same("sns", operation, subscription_topic(input.required("SubscriptionArn")));
    }
    if (listed(tag_operations, operation)) {
        return same("sns", operation, input.required("ResourceArn"));
    }
    if (operation == "ListTopics" || operation == "ListSubscriptions") {
        return same("sns", operation, "*");
    }
    return std::nullopt;
}

}  // namespace quoravin::services::iam::actions::messaging
