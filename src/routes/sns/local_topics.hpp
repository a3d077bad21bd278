// LocalTopics: the topics of the SNS service as Step Functions reaches them in process
// (invocation::TopicPublisher): each Publish object decoded as a request's input is
// (requests.hpp) and run by the shared Sns. Built once by the assembly beside the service; keeps
// no state of its own and is safe for concurrent calls.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "services/invocation/topic_publisher.hpp"

namespace quoravin::services::sns {
class Sns;
}

namespace quoravin::routes::sns {

class LocalTopics final : public services::invocation::TopicPublisher {
  public:
    explicit LocalTopics(std::shared_ptr<services::sns::Sns> service);

    nlohmann::json publish(std::string_view region, const nlohmann::json& input) override;

  private:
    std::shared_ptr<services::sns::Sns> service_;
};

}  // namespace quoravin::routes::sns
