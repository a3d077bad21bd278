// LocalQueues: the queues of the SQS service as the other services reach them in process
// (invocation::MessageQueues): each call's JSON object decoded as the JSON protocol's body is
// (requests.hpp) and run by the shared Sqs, its replies naming queues by the configured URL
// base. Built once by the assembly beside the service; keeps no state of its own and is safe
// for concurrent calls.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/invocation/message_queues.hpp"

namespace quoravin::services::sqs {
class Sqs;
}

namespace quoravin::routes::sqs {

class LocalQueues final : public services::invocation::MessageQueues {
  public:
    explicit LocalQueues(std::shared_ptr<services::sqs::Sqs> service);

    // SendMessage to the queue named by URL or ARN; the caller's input is not changed.
    nlohmann::json send(std::string_view region, std::string_view queue,
                        const nlohmann::json& input) override;
    std::string resolve_url_for_arn(std::string_view region, std::string_view arn) override;
    nlohmann::json execute(std::string_view region, std::string_view operation,
                           const nlohmann::json& input) override;

  private:
    std::shared_ptr<services::sqs::Sqs> service_;
};

}  // namespace quoravin::routes::sqs
