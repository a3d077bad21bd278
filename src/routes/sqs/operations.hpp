// The operations the SQS endpoint serves. The operation inventory of the registry is generated
// from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::sqs::operations {

inline constexpr std::string_view service = "sqs";
inline constexpr std::array names{
    // queues
    std::string_view("CreateQueue"), std::string_view("DeleteQueue"),
    std::string_view("GetQueueUrl"), std::string_view("ListQueues"),
    std::string_view("GetQueueAttributes"), std::string_view("SetQueueAttributes"),
    std::string_view("PurgeQueue"), std::string_view("ListDeadLetterSourceQueues"),
    // tags and permissions
    std::string_view("TagQueue"), std::string_view("UntagQueue"), std::string_view("ListQueueTags"),
    std::string_view("AddPermission"), std::string_view("RemovePermission"),
    // messages
    std::string_view("SendMessage"), std::string_view("SendMessageBatch"),
    std::string_view("ReceiveMessage"), std::string_view("DeleteMessage"),
    std::string_view("DeleteMessageBatch"), std::string_view("ChangeMessageVisibility"),
    std::string_view("ChangeMessageVisibilityBatch"),
    // message move tasks
    std::string_view("StartMessageMoveTask"), std::string_view("ListMessageMoveTasks"),
    std::string_view("CancelMessageMoveTask")};

}  // namespace quoravin::routes::sqs::operations
