// Route53Endpoint: the request layer of the Route 53 API (REST-XML, version "2013-04-01"). Picks
// the operation from the method and the decoded path segments, reads the query or the XML body
// before it calls the hosted zones, and answers in the API's namespace; every error in its
// "ErrorResponse" document. Keeps no state of its own; safe for concurrent requests.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/endpoint.hpp"
#include "routes/protocol/reply.hpp"
#include "routes/protocol/service_endpoint.hpp"

namespace quoravin::services::route53::zones {
class HostedZones;
}

namespace quoravin::routes::route53 {

// The refusal of a request that no route matches: "InvalidAction" naming the method and path.
AwsError unknown(const AwsRequest& request);

// The page size that "maxitems" asks for, at most `cap` (absent: `cap`). A value that is not a
// positive decimal integer (one "+" allowed) is refused with "InvalidInput".
std::size_t max_items(const models::request::Pairs& query, std::size_t cap);

class Route53Endpoint final
    : public protocol::ServiceEndpoint<services::route53::zones::HostedZones,
                                       models::request::Protocol::Rest> {
  public:
    using ServiceEndpoint::ServiceEndpoint;

    AwsResponse respond(AwsRequest request) const override;

  private:
    using Segments = std::vector<std::string>;

    AwsResponse route(const AwsRequest& request, const Segments& segments) const;
    AwsResponse zone_route(const AwsRequest& request, const std::string& id) const;
    AwsResponse create_zone(const AwsRequest& request) const;
    AwsResponse list_zones(const AwsRequest& request) const;
    AwsResponse list_by_name(const AwsRequest& request) const;
    AwsResponse count() const;
    AwsResponse get_change(const std::string& id) const;
    AwsResponse list_records(const AwsRequest& request, const std::string& id) const;
    AwsResponse change_records(const AwsRequest& request, const std::string& id) const;
    AwsResponse associate(const AwsRequest& request, const std::string& id) const;
    AwsResponse disassociate(const AwsRequest& request, const std::string& id) const;
    AwsResponse route_tags(const AwsRequest& request, const std::string& id) const;
    // A health-check operation: the request read into JSON, the service's JSON result written
    // back under "<operation>Response".
    AwsResponse health_route(const AwsRequest& request, const std::string& operation,
                             const std::optional<std::string>& id) const;

    protocol::reply::RestXmlReply reply_{std::string(protocol::reply::kRoute53Namespace)};
};

}  // namespace quoravin::routes::route53
