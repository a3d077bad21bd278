// API Gateway's factories, in the one shape of main/factory.hpp: the service in memory (empty at
// every start), over the IAM directory and S3, with its endpoint under both of its names. Each
// runs once, during assembly.
#pragma once

#include <memory>

#include "main/factory.hpp"

namespace quoravin::services::invocation {
class CertificateSource;
}

namespace quoravin {

// The control plane ("apigateway"); keeps services::apigateway::ApiGateway and its endpoint;
// names the certificates of TLS server names that name custom domain names.
BuiltService apigateway(Build& build);
// The same endpoint once more, for the requests to deployed stages ("execute-api"); takes the
// endpoint the first kept.
BuiltService execute_api(Build& build);

// For a registration after API Gateway's that provides certificates: when QUORAVIN_TLS_LISTEN
// names a TLS listener, custom domain names are checked against `source` and recorded on their
// certificates; without one `source` is not used. Throws Failure when API Gateway is not built
// yet.
void provide_domain_certificates(Build& build,
                                 std::shared_ptr<services::invocation::CertificateSource> source);

}  // namespace quoravin
