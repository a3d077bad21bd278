// The inputs of the SQS operations as the request layer decodes them (routes/sqs/requests.hpp),
// one struct per operation with the members of the API's model. A member holds its value or the
// refusal its decoding met, which the operation raises where it reads that member: a call with
// several faults is refused for the one it meets first, whatever its protocol. Plain values,
// made once per call and read only after; safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/decoded_member.hpp"
#include "models/error.hpp"
#include "services/sqs/message_attributes.hpp"
#include "services/sqs/records.hpp"

namespace quoravin::services::sqs {

// A decoded member: its value, or the AwsError reading it throws (models/decoded_member.hpp).
template <class T>
using Member = models::decoding::Member<T>;

using Text = Member<std::string>;
using OptionalText = Member<std::optional<std::string>>;
using Integer = Member<std::int64_t>;
using OptionalInteger = Member<std::optional<std::int64_t>>;
using Names = Member<std::vector<std::string>>;
using TextMap = Member<Texts>;

// One page of a listing: MaxResults (1..1000, 1000 when absent) and NextToken.
struct PageRequest {
    Integer max_results{1000};
    OptionalText next_token;
};

struct CreateQueue {
    Text queue_name;  // 1..80 name characters, with an optional ".fifo"
    TextMap attributes;
    TextMap tags;
};
struct GetQueueUrl {
    Text queue_name;
    OptionalText queue_owner_aws_account_id;
};
struct ListQueues {
    OptionalText queue_name_prefix;
    PageRequest page;
};
struct ListDeadLetterSourceQueues {
    Text queue_url;
    PageRequest page;
};
struct DeleteQueue {
    Text queue_url;
};
struct GetQueueAttributes {
    Text queue_url;
    Names attribute_names;
};
struct SetQueueAttributes {
    Text queue_url;
    TextMap attributes;  // refused when empty
};
struct PurgeQueue {
    Text queue_url;
};
struct TagQueue {
    Text queue_url;
    TextMap tags;
};
struct UntagQueue {
    Text queue_url;
    Names tag_keys;  // refused when empty
};
struct ListQueueTags {
    Text queue_url;
};
// Refused whatever else they name: queue policies are not enforced.
struct AddPermission {
    Text queue_url;
};
struct RemovePermission {
    Text queue_url;
};

// A message's attribute map: the document the message stores and answers as it was sent (none
// when absent: an empty map), shared with the decoded body it is a member of; its digest and the
// bytes it adds to the message's size.
struct MessageAttributeMap {
    std::shared_ptr<const nlohmann::json> document;
    AttributeCheck check;
};

// The members of one message to send, of SendMessage or of an entry of its batch.
struct MessageInput {
    Text message_body;              // non-empty message text
    OptionalInteger delay_seconds;  // 0..900
    Member<MessageAttributeMap> message_attributes;
    Member<MessageAttributeMap> message_system_attributes;  // AWSTraceHeader alone
    OptionalText message_deduplication_id;
    OptionalText message_group_id;
};
struct SendMessage {
    Text queue_url;
    MessageInput message;
};

// The batches: each entry's Id is checked with the frame (present, 1..80 name characters,
// distinct; at most 10 entries, a send's payload at most 1 MiB), whose first fault refuses
// `entries`.
struct SendMessageBatchRequestEntry {
    std::string id;
    MessageInput message;
};
struct SendMessageBatch {
    Text queue_url;
    Member<std::vector<SendMessageBatchRequestEntry>> entries;
};
struct DeleteMessageBatchRequestEntry {
    std::string id;
    Text receipt_handle;
};
struct DeleteMessageBatch {
    Text queue_url;
    Member<std::vector<DeleteMessageBatchRequestEntry>> entries;
};
struct ChangeMessageVisibilityBatchRequestEntry {
    std::string id;
    Text receipt_handle;
    Integer visibility_timeout;  // 0..43200, required
};
struct ChangeMessageVisibilityBatch {
    Text queue_url;
    Member<std::vector<ChangeMessageVisibilityBatchRequestEntry>> entries;
};

struct ReceiveMessage {
    Text queue_url;
    Integer max_number_of_messages{1};   // 1..10
    OptionalInteger visibility_timeout;  // 0..43200
    OptionalInteger wait_time_seconds;   // 0..20
    Names message_attribute_names;
    Names message_system_attribute_names;
    Names attribute_names;
    OptionalText receive_request_attempt_id;  // a token of 1..128 printable characters
};
struct DeleteMessage {
    Text queue_url;
    Text receipt_handle;
};
struct ChangeMessageVisibility {
    Text queue_url;
    Text receipt_handle;
    Integer visibility_timeout;  // 0..43200, required
};

struct StartMessageMoveTask {
    Text source_arn;
    OptionalText destination_arn;
    Integer max_number_of_messages_per_second{500};  // 1..500
};
struct ListMessageMoveTasks {
    Text source_arn;
    Integer max_results{1};  // 1..10
};
struct CancelMessageMoveTask {
    Text task_handle;
};

// The input of any operation.
using Request =
    std::variant<CreateQueue, GetQueueUrl, ListQueues, ListDeadLetterSourceQueues, DeleteQueue,
                 GetQueueAttributes, SetQueueAttributes, PurgeQueue, TagQueue, UntagQueue,
                 ListQueueTags, AddPermission, RemovePermission, SendMessage, SendMessageBatch,
                 DeleteMessageBatch, ChangeMessageVisibilityBatch, ReceiveMessage, DeleteMessage,
                 ChangeMessageVisibility, StartMessageMoveTask, ListMessageMoveTasks,
                 CancelMessageMoveTask>;

}  // namespace quoravin::services::sqs
