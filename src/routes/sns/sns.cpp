#include "routes/sns/sns.hpp"

#include "models/request_parameters.hpp"
#include "routes/protocol/query.hpp"
#include "routes/sns/query_input.hpp"
#include "services/sns/service.hpp"

namespace quoravin::routes::sns {

SnsEndpoint::SnsEndpoint(std::shared_ptr<services::sns::SnsService> service)
    : service_(std::move(service)), query_(std::string(xml_namespace)) {}

AwsResponse SnsEndpoint::respond(AwsRequest request) const {
    const auto& request_id = request.request_id;
    return models::endpoint::guarded_answer(
        "SNS request",
        [&] {
            protocol::query::refuse_foreign_body(request);
            const auto& params = models::request::parameters_of(request)->pairs();
            const auto action = params.get("Action");
            if (!action) throw AwsError::missing_parameter("Action");
            const auto reply =
                service_->execute(request.region.name(), *action, query_input(params));
            return query_.success(*action, request_id, result_nodes(reply));
        },
        [&](const AwsError& error) { return query_.error(error, request_id); });
}

}  // namespace quoravin::routes::sns
