// QueueService: the SQS operations that event source mappings run in process (finding a queue's
// URL by its ARN, and the JSON-protocol operations by name), behind an interface so that the
// SQS conveyor's calls can be watched in tests. SqsQueues runs them on the SQS service.
// Implementations are safe to share between threads.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quoravin::services::sqs {
class Sqs;
}

namespace quoravin::services::lambda::mappings {

class QueueService {
  public:
    virtual ~QueueService() = default;
    // The queue's URL, or "QueueDoesNotExist" (400).
    virtual std::string resolve_url_for_arn(std::string_view region, std::string_view arn) = 0;
    // The operation's reply, once its change is durable; throws its AwsError.
    virtual nlohmann::json execute(std::string_view region, std::string_view operation,
                                   const nlohmann::json& input) = 0;
};

class SqsQueues final : public QueueService {
  public:
    explicit SqsQueues(std::shared_ptr<sqs::Sqs> sqs) : sqs_(std::move(sqs)) {}
    std::string resolve_url_for_arn(std::string_view region, std::string_view arn) override;
    nlohmann::json execute(std::string_view region, std::string_view operation,
                           const nlohmann::json& input) override;

  private:
    std::shared_ptr<sqs::Sqs> sqs_;
};

}  // namespace quoravin::services::lambda::mappings
