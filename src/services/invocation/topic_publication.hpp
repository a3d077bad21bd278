// TopicPublication: how other services publish a message to an SNS topic (CloudWatch alarm
// actions, EventBridge targets, S3 event notifications) and read a topic's attributes (S3 checks
// a topic's policy before it sends). Implemented by the SNS service and handed over at assembly;
// shared between threads by its holders.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quoravin::services::invocation {

class TopicPublication {
  public:
    virtual ~TopicPublication() = default;
    // Publish of `message` to the topic of `region`, with the checks, persistence and fan-out
    // of a Publish request; answers Publish's reply once SNS accepted it. Throws Publish's
    // AwsError (a topic that does not exist, say).
    virtual nlohmann::json publish(std::string_view region, std::string_view topic_arn,
                                   std::string_view message) = 0;
    // GetTopicAttributes' reply for the topic of `region` ({"Attributes": {...}}). Throws its
    // AwsError.
    virtual nlohmann::json topic_attributes(std::string_view region,
                                            std::string_view topic_arn) = 0;
};

}  // namespace quoravin::services::invocation
