#include "routes/apigateway/actions.hpp"

namespace quoravin::routes::apigateway::actions {

std::optional<services::iam::actions::Targets> targets(const AwsRequest& request,
                                                       const std::string&) {
    return services::iam::actions::Targets{services::iam::actions::target(
        "apigateway:" + request.method,
        "arn:aws:apigateway:" + request.region.name() + "::" + request.path)};
}

}  // namespace quoravin::routes::apigateway::actions
