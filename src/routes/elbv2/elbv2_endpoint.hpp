// Elbv2Endpoint: the request layer of the Elastic Load Balancing (version 2) query API. It reads
// a request's parameters (query string, then the body as a form), checks the API version, picks
// one of the 26 actions by name, decodes its parameters, calls one operation of the shared Elbv2
// service for the request's region and renders the records it returns; replies are query-protocol
// XML documents in the API's namespace. It also carries the balancers' own traffic: a request
// the gateway routed here by its Host header (unsigned, host-routed) is forwarded to a target
// instead. Everything it serves is an internet-facing IPv4
// Application Load Balancer with HTTP or HTTPS listeners forwarding to one target group; a request
// for anything else is refused with a "ValidationError" that says what is supported. Keeps no
// state of its own; safe for concurrent requests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/elbv2/records.hpp"
#include "models/endpoint.hpp"
#include "models/query.hpp"
#include "models/region.hpp"
#include "models/xml.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::services::elbv2 {
class Elbv2;
}

namespace quoravin::routes::elbv2 {

// The XML namespace AWS publishes for the API of version "2015-12-01".
inline constexpr std::string_view xml_namespace =
    "http://elasticloadbalancing.amazonaws.com/doc/2015-12-01/";
inline constexpr std::string_view api_version = "2015-12-01";

// The parameter list of a request: its query-string pairs in order, then the pairs of its body
// read as application/x-www-form-urlencoded whatever its content type says. Readers take the
// first pair of a name, so the query string wins over the body.
models::query::QueryParams parameters(const AwsRequest& request);

class Elbv2Endpoint final : public models::endpoint::Endpoint {
  public:
    explicit Elbv2Endpoint(std::shared_ptr<services::elbv2::Elbv2> elbv2);

    // Whether `host` names a balancer, by its DNS name or through the public zones.
    bool handles_host(std::string_view host) const override;

    // A host-routed request: the target's reply, or an "ALB HTTP {status}" reply. Otherwise the
    // `{Action}Response` document of the action the parameter `Action` names, or the query
    // protocol's ErrorResponse ("MissingParameter" without `Action`). Never throws: any failure
    // other than an AwsError is "InternalFailure" (500), "ALB HTTP 500" on the forwarding side.
    AwsResponse respond(AwsRequest request) const override;

    // The reply elements of `action` on the region, in order. Throws AwsError: "ValidationError"
    // "Unsupported ELB API version" for a `Version` other than "2015-12-01", "InvalidAction" for
    // an action the API does not list ("ValidationError" "Unsupported attribute operation" for one
    // ending in "Attributes"), and the refusals of the decoders and of the service.
    std::vector<models::xml::XmlNode> route(const models::region::Region& region,
                                            const models::query::QueryParams& params,
                                            std::string_view action) const;

    // The `member` of one target group with the balancers that forward to it.
    models::xml::XmlNode group(const models::region::Region& region,
                               const models::elbv2::TargetGroup& group) const;

    services::elbv2::Elbv2& service() const { return *elbv2_; }

  private:
    std::shared_ptr<services::elbv2::Elbv2> elbv2_;
    protocol::reply::QueryReply reply_{std::string(xml_namespace)};
};

}  // namespace quoravin::routes::elbv2
