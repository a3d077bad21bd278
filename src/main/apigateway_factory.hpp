// API Gateway's factories, in the one shape of main/factory.hpp: the service in memory (empty at
// every start), over the IAM directory and S3, with its endpoint under both of its names. Each
// runs once, during assembly.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// The control plane ("apigateway"); keeps services::apigateway::ApiGateway and its endpoint.
BuiltService apigateway(Build& build);
// The same endpoint once more, for the requests to deployed stages ("execute-api"); takes the
// endpoint the first kept.
BuiltService execute_api(Build& build);

}  // namespace quoravin
