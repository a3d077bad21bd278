// MessageQueues: how other services reach the queues of the SQS service: put a message on one,
// find one's URL, or run any operation of the JSON protocol on them (the event source mappings'
// receives and deletes, EventBridge's batched sends). Implemented by the SQS service and handed
// over at assembly; shared between threads by the services that hold it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quoravin::services::invocation {

class MessageQueues {
  public:
    virtual ~MessageQueues() = default;
    // SendMessage of `input` (its members as SendMessage takes them) to the queue of `region`
    // named by URL or ARN; answers SendMessage's reply once the message is durable. Throws
    // AwsError as SendMessage does.
    virtual nlohmann::json send(std::string_view region, std::string_view queue,
                                const nlohmann::json& input) = 0;
    // The URL of the queue of `region` named by ARN (or URL), with the configured base; throws
    // "QueueDoesNotExist" (400).
    virtual std::string resolve_url_for_arn(std::string_view region, std::string_view arn) = 0;
    // Runs one operation (its action name) on `input`, a JSON object as the JSON protocol takes
    // it, and answers its reply once its change is durable. Throws the operation's AwsError.
    virtual nlohmann::json execute(std::string_view region, std::string_view operation,
                                   const nlohmann::json& input) = 0;
};

}  // namespace quoravin::services::invocation
