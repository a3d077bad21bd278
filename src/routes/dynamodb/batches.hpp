// BatchesEndpoint: the last link of the DynamoDB route chain, owning the operations on many
// items: BatchGetItem, BatchWriteItem, TransactGetItems and TransactWriteItems, each decoded
// whole, served by one call of the service object and encoded; a cancelled transaction becomes
// "TransactionCanceledException" with its reasons; and the PartiQL operations (ExecuteStatement,
// BatchExecuteStatement, ExecuteTransaction). Shared read-only between request threads.
#pragma once

#include <memory>

#include "models/dynamodb/transactions.hpp"
#include "routes/dynamodb/link.hpp"

namespace quoravin::services::dynamodb {
class Items;
class Statements;
}  // namespace quoravin::services::dynamodb

namespace quoravin::routes::dynamodb::batches {

using models::dynamodb::transactions::Cancelled;

class BatchesEndpoint final : public Link {
  public:
    // A null service answers the operations "NotImplemented" once their input decoded.
    explicit BatchesEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service);

    std::optional<nlohmann::json> route(std::string_view operation, const AwsRequest& request,
                                        const decode::DynamoInput& input) const override;

    // The service object, or "NotImplemented" for `operation` while none is assembled.
    services::dynamodb::DynamoDbComponents& service(std::string_view operation) const;
    // The components the operations call, through `service`.
    services::dynamodb::Items& items(std::string_view operation) const;
    services::dynamodb::Statements& statements(std::string_view operation) const;

  private:
    std::shared_ptr<services::dynamodb::DynamoDbComponents> service_;
};

// "TransactionCanceledException" listing the reasons' codes, with "CancellationReasons" as the
// error's detail.
AwsError transaction_error(const Cancelled& cancelled);

}  // namespace quoravin::routes::dynamodb::batches
