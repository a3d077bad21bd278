// MessageQueues: how other services put a message on a queue of the SQS service. Implemented by
// the SQS service and handed over at assembly; shared between threads by the services that hold
// it.
#pragma once

#include <nlohmann/json.hpp>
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
};

}  // namespace quoravin::services::invocation
