// ApiGatewayEndpoint: the request layer of API Gateway, serving both of its names. Calls signed
// for "apigateway" are the control plane (REST-JSON under /restapis, /tags and /domainnames);
// calls of "execute-api" are requests to deployed stages. Keeps no state of its own; safe for
// concurrent requests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"

namespace quoravin::services::apigateway {
class ApiGateway;
}

namespace quoravin::routes::apigateway {

// The control plane's error reply: {"message"} with "x-amzn-ErrorType" and "x-amzn-requestid".
AwsResponse error_reply(const AwsError& error, std::string_view request_id);

class ApiGatewayEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit ApiGatewayEndpoint(std::shared_ptr<services::apigateway::ApiGateway> service);

    bool handles_host(std::string_view host) const override;
    // For execute-api:Invoke on a stage of the path form: the REST API's resource policy.
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    AwsResponse respond(AwsRequest request) const override;

    // The gateway's refusal of a signed call to a stage of the path form that its decision on
    // execute-api:Invoke denied, in the cloud's words (resource_policy::refusal); none for any
    // other refusal.
    std::optional<AwsResponse> invoke_refusal(const AwsError& error,
                                              const AwsRequest& request) const;

  private:
    AwsResponse control(const AwsRequest& request, const std::vector<std::string>& segments) const;
    AwsResponse invoke(const AwsRequest& request) const;

    std::shared_ptr<services::apigateway::ApiGateway> service_;
};

}  // namespace quoravin::routes::apigateway
