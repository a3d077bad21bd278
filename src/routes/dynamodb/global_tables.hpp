// GlobalTablesEndpoint: the link of the DynamoDB route chain after the table link, owning the
// on-demand backup, point-in-time recovery and replica auto-scaling operations and the global
// tables of version 2017.11.29 with their settings. Each operation runs its decoders in order,
// calls one operation of the service object (with the request's region where it works in one)
// and encodes the result. Holds no per-request state; shared read-only between request threads.
#pragma once

#include <memory>

#include "routes/dynamodb/link.hpp"

namespace quoravin::routes::dynamodb::global_tables {

class GlobalTablesEndpoint final : public Link, public ServiceHandle {
  public:
    // A null service answers its operations "NotImplemented" once their input decoded.
    explicit GlobalTablesEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service);

    std::optional<nlohmann::json> route(std::string_view operation, const AwsRequest& request,
                                        const decode::DynamoInput& input) const override;
};

}  // namespace quoravin::routes::dynamodb::global_tables
