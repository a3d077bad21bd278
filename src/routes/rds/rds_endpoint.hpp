// RdsEndpoint: the request layer of the RDS query API (version 2014-10-31). It reads a request's
// parameters (query string, then the body as a form), picks the action the first `Action`
// names, decodes its parameters into a request record, calls the shared Rds service for the
// request's region and renders what it returns; replies are query-protocol XML documents in the
// API's namespace. The fifteen actions are served: the instances' (creation, description and
// the lifecycle), the snapshots', the subnet groups' and the tags'; there is no paging, so each
// description answers every match at once. Keeps no state of its own; safe for concurrent
// requests.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "models/query.hpp"
#include "models/rds/records.hpp"
#include "models/region.hpp"
#include "models/xml.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::services::rds::service {
class Rds;
}

namespace quoravin::routes::rds {

// The XML namespace AWS publishes for the API of version "2014-10-31".
inline constexpr std::string_view xml_namespace = "http://rds.amazonaws.com/doc/2014-10-31/";

using Nodes = std::vector<XmlNode>;

// The one-element result of an instance action: its `DBInstance`.
Nodes one(const models::rds::DbInstance& instance);

class RdsEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit RdsEndpoint(std::shared_ptr<services::rds::service::Rds> rds);

    // The `{Action}Response` document of the action the first `Action` names, or the query
    // protocol's ErrorResponse: "MissingParameter" without `Action`, "InvalidAction" for an
    // action the API does not list (names compare whole and case-sensitively), the decoders'
    // and the service's refusals. Never throws: any failure other than an AwsError is
    // "InternalFailure" (500).
    AwsResponse respond(AwsRequest request) const override;

    // The instance actions and DescribeDBInstances; none for another action. Throws AwsError.
    std::optional<Nodes> route(std::string_view action, const models::query::QueryParams& params,
                               const models::region::Region& region) const;
    // The snapshot, subnet-group and tag actions; none for another action. Throws AwsError.
    std::optional<Nodes> route_catalog(std::string_view action,
                                       const models::query::QueryParams& params,
                                       const models::region::Region& region) const;
    // `DBInstances`, one `DBInstance` per instance the filter selects, in identifier order.
    Nodes describe_instances(const models::query::QueryParams& params,
                             const models::region::Region& region) const;

  private:
    // The handler of `action` when its table row is of that group (`catalog` or the instances').
    std::optional<Nodes> dispatch(bool catalog, std::string_view action,
                                  const models::query::QueryParams& params,
                                  const models::region::Region& region) const;

    std::shared_ptr<services::rds::service::Rds> rds_;
    protocol::reply::QueryReply reply_{std::string(xml_namespace)};
};

}  // namespace quoravin::routes::rds
