#include "routes/sns/actions.hpp"

#include <array>

#include "models/operation_table.hpp"

namespace quoravin::routes::sns::actions {

using models::operation_table::listed;
using routes::actions::same;

namespace {

constexpr std::array<std::string_view, 8> topic_operations{
    "DeleteTopic",   "Subscribe",        "ConfirmSubscription", "GetTopicAttributes",
    "SetTopicAttributes", "AddPermission", "RemovePermission",   "ListSubscriptionsByTopic"};
constexpr std::array<std::string_view, 3> subscription_operations{
    "Unsubscribe", "GetSubscriptionAttributes", "SetSubscriptionAttributes"};
constexpr std::array<std::string_view, 3> tag_operations{"TagResource", "UntagResource",
                                                         "ListTagsForResource"};

// The topic of a subscription ARN: the text before its last ":".
std::string subscription_topic(std::string_view arn) {
    const auto colon = arn.rfind(':');
    return std::string(colon == std::string_view::npos ? arn : arn.substr(0, colon));
}

}  // namespace

std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input) {
    if (operation == "CreateTopic") {
        return same("sns", operation, scope.arn("sns", input.required("Name")));
    }
    if (listed(topic_operations, operation)) {
        return same("sns", operation, input.required("TopicArn"));
    }
    if (operation == "Publish") {
        auto resource = input.text("TopicArn");
        if (!resource) resource = input.text("TargetArn");
        return same("sns", operation, resource.value_or("*"));
    }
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

}  // namespace quoravin::routes::sns::actions
