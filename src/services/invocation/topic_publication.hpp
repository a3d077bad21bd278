// TopicPublication: how other services publish a message to an SNS topic (CloudWatch alarm
// actions). SNS's Publish in the running system, handed over at assembly; shared between threads
// by its holders.
#pragma once

#include <string_view>

namespace quoravin::services::invocation {

class TopicPublication {
  public:
    virtual ~TopicPublication() = default;
    // Publish of `message` to the topic of `region`, with the checks, persistence and fan-out
    // of a Publish request; returns once SNS accepted it. Throws Publish's AwsError (a topic
    // that does not exist, say).
    virtual void publish(std::string_view region, std::string_view topic_arn,
                         std::string_view message) = 0;
};

}  // namespace quoravin::services::invocation
