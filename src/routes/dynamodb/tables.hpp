// TablesEndpoint: the first link of the DynamoDB route chain, owning the table-administration
// operations (tables, tags, time to live, resource policies, contributor insights, Kinesis
// destinations, vector search, limits and endpoints). Each operation decodes its whole input
// first, then calls the service object. Shared read-only between request threads.
#pragma once

#include <memory>

#include "routes/dynamodb/link.hpp"

namespace quoravin::routes::dynamodb::tables {

class TablesEndpoint final : public Link, public ServiceHandle {
  public:
    // A null service answers every operation that needs one "NotImplemented" once its input
    // decoded; DescribeLimits and DescribeEndpoints need none.
    explicit TablesEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service);

    std::optional<nlohmann::json> route(std::string_view operation, const AwsRequest& request,
                                        const decode::DynamoInput& input) const override;
};

}  // namespace quoravin::routes::dynamodb::tables
