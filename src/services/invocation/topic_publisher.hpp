// TopicPublisher: how Step Functions publishes to SNS topics from a Task state: one Publish with
// every member the caller gives (TopicArn, Message, Subject, MessageAttributes ...), where
// TopicPublication carries only a message text. Implemented over the SNS service's own
// operations and handed over at assembly; shared between threads by its holders.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quoravin::services::invocation {

class TopicPublisher {
  public:
    virtual ~TopicPublisher() = default;
    // Publish of `input` (a JSON object, its members as Publish takes them) in `region`, with
    // the checks, persistence and fan-out of a Publish request; answers Publish's reply. Throws
    // Publish's AwsError ("InvalidParameter" for an input that is not an object, "NotFound" for
    // a topic that does not exist ...).
    virtual nlohmann::json publish(std::string_view region, const nlohmann::json& input) = 0;
};

}  // namespace quoravin::services::invocation
