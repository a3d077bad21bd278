// ItemsEndpoint: the link of the DynamoDB route chain that owns the single-table item
// operations. Each decodes its whole input, calls the service object once and encodes the
// outcome; a failed write condition becomes "ConditionalCheckFailedException". Query and Scan
// answer one page each. Shared read-only between
// request threads.
#pragma once

#include <memory>

#include "models/dynamodb/items.hpp"
#include "routes/dynamodb/link.hpp"

namespace quoravin::routes::dynamodb::items {

using models::dynamodb::items::WriteFailure;
using models::dynamodb::items::WriteResult;

class ItemsEndpoint final : public Link, public ServiceHandle {
  public:
    // A null service answers the item operations "NotImplemented" once their input decoded.
    explicit ItemsEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service);

    std::optional<nlohmann::json> route(std::string_view operation, const AwsRequest& request,
                                        const decode::DynamoInput& input) const override;
};

// The body of a write's outcome; a failed condition is thrown as write_error.
nlohmann::json reply(WriteResult result);

// "ConditionalCheckFailedException" (400) "The conditional request failed", with the old item
// as the body's "Item" when the failure carries one; any other failure unchanged.
AwsError write_error(WriteFailure failure);

}  // namespace quoravin::routes::dynamodb::items
