// Route53DomainsEndpoint: the request layer of Route 53 Domains over JSON 1.1 ("x-amz-target"
// "Route53Domains_v20140515.<Operation>", one JSON object as body). It reads the operation's
// input record, makes the request layer's checks (page size, time bound, domain names), calls
// one DomainRegistry operation and answers with its reply or its error. Keeps no state of its
// own; safe for concurrent requests.
#pragma once

#include <memory>
#include <string_view>

#include "models/endpoint.hpp"
#include "routes/protocol/json_endpoint.hpp"

namespace quoravin::services::domains::registry {
class DomainRegistry;
}

namespace quoravin::routes::route53domains {

// What "x-amz-target" carries before the operation's name.
inline constexpr std::string_view target_prefix = "Route53Domains_v20140515.";

class Route53DomainsEndpoint final
    : public protocol::JsonEndpoint<services::domains::registry::DomainRegistry> {
  public:
    using JsonEndpoint::JsonEndpoint;

    AwsResponse respond(AwsRequest request) const override;
};

}  // namespace quoravin::routes::route53domains
