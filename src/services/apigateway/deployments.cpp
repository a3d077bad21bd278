// Placeholder until the deployment routes land: every route is unknown.
#include "services/apigateway/api_gateway.hpp"
#include "services/apigateway/apis.hpp"

namespace quoravin::services::apigateway {

Json ApiGateway::deployments(Api&, std::string_view, Segments, const Json&, const Query&) {
    throw not_found();
}

}  // namespace quoravin::services::apigateway
