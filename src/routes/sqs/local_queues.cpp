#include "routes/sqs/local_queues.hpp"

#include "routes/sqs/requests.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin::routes::sqs {

LocalQueues::LocalQueues(std::shared_ptr<services::sqs::Sqs> service)
    : service_(std::move(service)) {}

nlohmann::json LocalQueues::execute(std::string_view region, std::string_view operation,
                                    const nlohmann::json& input) {
    // The decoded input shares `input`, which outlives it: it lives only for this call.
    const std::shared_ptr<const nlohmann::json> form(std::shared_ptr<const nlohmann::json>(),
                                                     &input);
    return service_->execute(region, *request_of(operation, form));
}

nlohmann::json LocalQueues::send(std::string_view region, std::string_view queue,
                                 const nlohmann::json& input) {
    if (!input.is_object()) return execute(region, "SendMessage", input);
    auto copy = std::make_shared<nlohmann::json>(input);
    (*copy)["QueueUrl"] = std::string(queue);
    return service_->execute(region, *request_of("SendMessage", copy));
}

std::string LocalQueues::resolve_url_for_arn(std::string_view region, std::string_view arn) {
    return service_->resolve_url_for_arn(region, arn);
}

}  // namespace quoravin::routes::sqs
