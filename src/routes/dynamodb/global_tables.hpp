// GlobalTablesEndpoint: the link of the DynamoDB route chain after the table link, owning the
// on-demand backup, point-in-time recovery and replica auto-scaling operations and the global
// tables of version 2017.11.29 with their settings. Each operation runs its decoders in order,
// calls one operation of the service object (with the request's region where it works in one)
// and encodes the result. Holds no per-request state; shared read-only between request threads.
#pragma once

#include <memory>

#include "routes/dynamodb/link.hpp"

namespace quoravin::services::dynamodb {
class Backups;
class Replicas;
}  // namespace quoravin::services::dynamodb

namespace quoravin::routes::dynamodb::global_tables {

class GlobalTablesEndpoint final : public Link {
  public:
    // A null service answers its operations "NotImplemented" once their input decoded.
    explicit GlobalTablesEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service);

    std::optional<nlohmann::json> route(std::string_view operation, const AwsRequest& request,
                                        const decode::DynamoInput& input) const override;

    services::dynamodb::DynamoDbComponents& service(std::string_view operation) const;
    // The components the operations call, through `service`.
    services::dynamodb::Backups& backups(std::string_view operation) const;
    services::dynamodb::Replicas& replicas(std::string_view operation) const;

  private:
    std::shared_ptr<services::dynamodb::DynamoDbComponents> service_;
};

}  // namespace quoravin::routes::dynamodb::global_tables
