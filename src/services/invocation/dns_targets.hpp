// DnsTargets: the names the DNS server answers with its one configured address although no hosted
// zone holds them: the regional names of API Gateway custom domains and the DNS names of load
// balancers. Implemented at assembly over both services, each held weakly (a service that is
// gone has no name). Safe for concurrent calls; each call takes only the asked service's lock.
#pragma once

#include <string_view>

namespace quoravin::services::invocation {

class DnsTargets {
  public:
    virtual ~DnsTargets() = default;
    // Whether a custom domain name of any region has `name` (a normalised DNS name) as its
    // regional name.
    virtual bool api_domain(std::string_view name) const = 0;
    // Whether a load balancer of any region has `name` as its DNS name.
    virtual bool load_balancer(std::string_view name) const = 0;
};

}  // namespace quoravin::services::invocation
