// The operations the SNS endpoint serves. The operation inventory of the registry is generated
// from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::sns::operations {

inline constexpr std::string_view service = "sns";
inline constexpr std::array names{
    // topics, tags and permissions
    std::string_view("CreateTopic"), std::string_view("DeleteTopic"),
    std::string_view("ListTopics"), std::string_view("GetTopicAttributes"),
    std::string_view("SetTopicAttributes"), std::string_view("TagResource"),
    std::string_view("UntagResource"), std::string_view("ListTagsForResource"),
    std::string_view("AddPermission"), std::string_view("RemovePermission"),
    // publishing
    std::string_view("Publish"), std::string_view("PublishBatch"),
    // subscriptions
    std::string_view("Subscribe"), std::string_view("ConfirmSubscription"),
    std::string_view("Unsubscribe"), std::string_view("ListSubscriptions"),
    std::string_view("ListSubscriptionsByTopic"), std::string_view("GetSubscriptionAttributes"),
    std::string_view("SetSubscriptionAttributes")};

}  // namespace quoravin::routes::sns::operations
