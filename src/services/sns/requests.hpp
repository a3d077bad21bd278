// The inputs of the SNS operations as the request layer decodes them (routes/sns/requests.hpp),
// one struct per operation with the members of the API's model. A member holds its value or the
// refusal its decoding met, which the operation raises where it reads that member: a call with
// several faults is refused for the one it meets first. Plain values, made once per call and
// read only after; safe to share between threads.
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
#include "services/sns/records.hpp"

namespace quoravin::services::sns {

// A decoded member: its value, or the AwsError reading it throws (models/decoded_member.hpp).
template <class T>
using Member = models::decoding::Member<T>;

using Text = Member<std::string>;
using OptionalText = Member<std::optional<std::string>>;
using Names = Member<std::vector<std::string>>;
using TextMap = Member<Texts>;
using Flag = Member<bool>;

// Topics and their tags and permissions.
struct CreateTopic {
    Text name;
    TextMap attributes;
    TextMap tags;  // keys 1..128 bytes not starting "aws:", values up to 256, at most fifty
};
struct DeleteTopic {
    Text topic_arn;
};
struct ListTopics {
    OptionalText next_token;
};
struct GetTopicAttributes {
    Text topic_arn;
};
struct SetTopicAttributes {
    Text topic_arn;
    Text attribute_name;
    Text attribute_value;
};
struct TagResource {
    Text resource_arn;
    TextMap tags;  // as CreateTopic's
};
struct UntagResource {
    Text resource_arn;
    Names tag_keys;  // required
};
struct ListTagsForResource {
    Text resource_arn;
};
struct AddPermission {
    Text topic_arn;
    Text label;
    Names aws_account_id;  // one or more twelve-digit account IDs
    Names action_name;     // one or more of the actions a topic policy grants
};
struct RemovePermission {
    Text topic_arn;
    Text label;
};

// The "MessageAttributes" of a publication, checked: the document its deliveries carry (an empty
// object when absent), shared with the decoded input it is a member of.
struct MessageAttributeMap {
    std::shared_ptr<const nlohmann::json> document;
};

// One publication: a Publish, or an entry of a PublishBatch with its batch's topic.
struct Publish {
    Text topic_arn;
    // Not served: any value given refuses the publication.
    OptionalText target_arn;
    OptionalText phone_number;
    Text message;
    OptionalText subject;
    OptionalText message_structure;  // "json" when given
    Member<MessageAttributeMap> message_attributes;
    OptionalText message_deduplication_id;
    OptionalText message_group_id;
    // The bytes of the message text and its attributes (names, types, values; binary values
    // decoded), measured as they are decoded; refused for attributes whose size cannot be read.
    Member<std::uint64_t> size;
};
struct PublishBatchRequestEntry {
    Text id;
    Publish publication;
};
struct PublishBatch {
    Text topic_arn;
    // Refused ("EmptyBatchRequest") when absent, not a list or empty.
    Member<std::vector<PublishBatchRequestEntry>> publish_batch_request_entries;
};

// Subscriptions.
struct Subscribe {
    Text topic_arn;
    Text protocol;
    Text endpoint;
    // Refused with the string entries it holds kept (`unchecked`).
    TextMap attributes;
    Flag return_subscription_arn;  // false when absent
};
struct ConfirmSubscription {
    Text topic_arn;
    Text token;
    OptionalText authenticate_on_unsubscribe;
};
struct Unsubscribe {
    Text subscription_arn;
};
struct ListSubscriptions {
    OptionalText next_token;
};
struct ListSubscriptionsByTopic {
    Text topic_arn;
    OptionalText next_token;
};
struct GetSubscriptionAttributes {
    Text subscription_arn;
};
struct SetSubscriptionAttributes {
    Text subscription_arn;
    Text attribute_name;
    Text attribute_value;
};

// The input of any operation.
using Request =
    std::variant<CreateTopic, DeleteTopic, ListTopics, GetTopicAttributes, SetTopicAttributes,
                 TagResource, UntagResource, ListTagsForResource, AddPermission, RemovePermission,
                 Publish, PublishBatch, Subscribe, ConfirmSubscription, Unsubscribe,
                 ListSubscriptions, ListSubscriptionsByTopic, GetSubscriptionAttributes,
                 SetSubscriptionAttributes>;

}  // namespace quoravin::services::sns
