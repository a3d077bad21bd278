#include "routes/sqs/query_input.hpp"

#include <array>

#include "models/decimal.hpp"
#include "routes/protocol/query.hpp"

namespace quoravin::routes::sqs {

namespace {

using models::query::QueryParams;
using nlohmann::json;

constexpr std::array<std::string_view, 13> text_members{"QueueName",
                                                        "QueueUrl",
                                                        "QueueNamePrefix",
                                                        "QueueOwnerAWSAccountId",
                                                        "NextToken",
                                                        "ReceiptHandle",
                                                        "MessageBody",
                                                        "MessageGroupId",
                                                        "MessageDeduplicationId",
                                                        "ReceiveRequestAttemptId",
                                                        "SourceArn",
                                                        "DestinationArn",
                                                        "TaskHandle"};
constexpr std::array<std::string_view, 6> integer_members{
    "DelaySeconds",    "MaxNumberOfMessages", "VisibilityTimeout",
    "WaitTimeSeconds", "MaxResults",          "MaxNumberOfMessagesPerSecond"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> list_members{
    {{"AttributeName", "AttributeNames"},
     {"MessageAttributeName", "MessageAttributeNames"},
     {"MessageSystemAttributeName", "MessageSystemAttributeNames"},
     {"TagKey", "TagKeys"}}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> batch_entries{
    {{"SendMessageBatch", "SendMessageBatchRequestEntry"},
     {"DeleteMessageBatch", "DeleteMessageBatchRequestEntry"},
     {"ChangeMessageVisibilityBatch", "ChangeMessageVisibilityBatchRequestEntry"}}};

}  // namespace

json query_input(const QueryParams& params, std::string_view operation) {
    json input = json::object();
    for (const auto name : text_members) {
        if (auto value = params.get(name)) input[std::string(name)] = *value;
    }
    for (const auto name : integer_members) {
        auto value = params.get(name);
        if (!value) continue;
        if (const auto number = models::decimal::parse_signed(*value)) {
            input[std::string(name)] = *number;
        } else {
            input[std::string(name)] = *value;
        }
    }
    for (const auto& [prefix, member] : list_members) {
        auto values = params.list(prefix);
        if (!values.empty()) input[std::string(member)] = std::move(values);
    }
    auto attributes = protocol::query::attribute_map(params, "Attribute", "Name", "Value");
    if (!attributes.empty()) input["Attributes"] = std::move(attributes);
    json tags = json::object();
    for (const auto& tag : params.tags("Tag")) tags[tag.key] = tag.value;
    if (!tags.empty()) input[operation == "CreateQueue" ? "tags" : "Tags"] = std::move(tags);
    for (const auto& [prefix, member] :
         {std::pair{"MessageAttribute", "MessageAttributes"},
          std::pair{"MessageSystemAttribute", "MessageSystemAttributes"}}) {
        auto values = protocol::query::message_attributes(params, prefix);
        if (!values.empty()) input[member] = std::move(values);
    }
    for (const auto& [batch, prefix] : batch_entries) {
        if (operation != batch) continue;
        json entries = json::array();
        for (const auto& group : params.nested(prefix)) {
            auto entry = query_input(group, "");
            if (auto id = group.get("Id")) entry["Id"] = *id;
            entries.push_back(std::move(entry));
        }
        input["Entries"] = std::move(entries);
    }
    return input;
}

}  // namespace quoravin::routes::sqs
