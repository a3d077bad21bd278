#include "routes/sns/local_topics.hpp"

#include "routes/sns/requests.hpp"
#include "services/sns/sns.hpp"

namespace quoravin::routes::sns {

LocalTopics::LocalTopics(std::shared_ptr<services::sns::Sns> service)
    : service_(std::move(service)) {}

nlohmann::json LocalTopics::publish(std::string_view region, const nlohmann::json& input) {
    return service_->execute(region, *request_of("Publish", input));
}

}  // namespace quoravin::routes::sns
