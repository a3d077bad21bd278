// BatchesEndpoint: the last link of the DynamoDB route chain, owning the operations on many
// items: BatchGetItem, BatchWriteItem, TransactGetItems and TransactWriteItems, each decoded
// whole, served by one call of the service object and encoded; a cancelled transaction becomes
// "TransactionCanceledException" with its reasons; and the PartiQL operations (ExecuteStatement,
// BatchExecuteStatement, ExecuteTransaction). Shared read-only between request threads.
#pragma once

#include <memory>

#include "models/dynamodb/transactions.hpp"
#include "routes/dynamodb/link.hpp"

namespace quoravin::routes::dynamodb::batches {

using models::dynamodb::transactions::Cancelled;

class BatchesEndpoint final : public Link, public ServiceHandle {
  public:
    // A null service answers the operations "NotImplemented" once their input decoded.
    explicit BatchesEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service);

    std::optional<nlohmann::json> route(std::string_view operation, const AwsRequest& request,
                                        const decode::DynamoInput& input) const override;
};

// "TransactionCanceledException" listing the reasons' codes, with "CancellationReasons" as the
// error's detail.
AwsError transaction_error(const Cancelled& cancelled);

}  // namespace quoravin::routes::dynamodb::batches
