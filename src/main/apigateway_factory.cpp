#include "main/apigateway_factory.hpp"

#include "main/foundation.hpp"
#include "routes/apigateway/api_gateway_endpoint.hpp"
#include "routes/apigateway/descriptor.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/iam/directory.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/source.hpp"

namespace quoravin {

BuiltService apigateway(Build& build) {
    const auto& foundation = *build.foundation;
    auto s3 = build.shared.need<services::s3::S3>("S3");
    auto iam = build.shared.need<services::iam::directory::Iam>("IAM");
    // Under "all" the integrations' roles are judged for every S3 read they make.
    const bool roles_decided =
        foundation.config.iam.enforcement == models::config::IamEnforcement::All;
    auto objects = std::make_shared<const services::s3::source::S3ObjectSource>(std::move(s3), iam);
    auto service = std::make_shared<services::apigateway::ApiGateway>(
        foundation.ids, foundation.clock, std::move(iam), std::move(objects), roles_decided);
    build.shared.keep(service);
    auto endpoint = std::make_shared<routes::apigateway::ApiGatewayEndpoint>(service);
    build.shared.keep(endpoint);
    return {std::string(routes::apigateway::name), std::move(endpoint)};
}

BuiltService execute_api(Build& build) {
    return {std::string(routes::apigateway::execute_api_name),
            build.shared.need<routes::apigateway::ApiGatewayEndpoint>("API Gateway")};
}

}  // namespace quoravin
