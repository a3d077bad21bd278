// Placeholder until the resource and method routes land: every route is unknown.
#include "services/apigateway/api_gateway.hpp"
#include "services/apigateway/apis.hpp"

namespace quoravin::services::apigateway {

Json ApiGateway::resources(Api&, std::string_view, Segments, const Json&, const Query&) {
    throw not_found();
}

Json ApiGateway::create_resource_under(ResourceMap&, std::string_view, const Json&) {
    throw not_found();
}

Json ApiGateway::integration(Method&, const Json&, std::string_view, const Json&) {
    throw not_found();
}

}  // namespace quoravin::services::apigateway
