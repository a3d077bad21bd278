#include "routes/dynamodb/batches.hpp"

#include <utility>

#include "models/dynamodb/messages.hpp"
#include "routes/dynamodb/decode/batches.hpp"
#include "routes/dynamodb/decode/statements.hpp"
#include "routes/dynamodb/decode/transact.hpp"
#include "routes/dynamodb/encode/batches.hpp"
#include "routes/dynamodb/encode/statements.hpp"
#include "routes/dynamodb/items.hpp"
#include "services/dynamodb/dynamodb.hpp"

namespace quoravin::routes::dynamodb::batches {

using nlohmann::json;
namespace transactions = models::dynamodb::transactions;

BatchesEndpoint::BatchesEndpoint(std::shared_ptr<services::dynamodb::DynamoDb> service)
    : service_(std::move(service)) {}

AwsError transaction_error(const Cancelled& cancelled) {
    AwsError error = models::dynamodb::messages::batches::transaction_cancelled(cancelled.reasons);
    error.detail = encode::batches::cancellation(cancelled.reasons);
    return error;
}

std::optional<json> BatchesEndpoint::route(std::string_view operation, const AwsRequest& request,
                                           const decode::DynamoInput& input) const {
    if (operation == "BatchGetItem") {
        auto decoded = decode::batches::batch_get(input);
        if (!service_) throw not_implemented(operation);
        return encode::batches::batch_get(service_->batch_get_item(request.region, std::move(decoded)));
    }
    if (operation == "BatchWriteItem") {
        auto decoded = decode::batches::batch_write(input);
        if (!service_) throw not_implemented(operation);
        return encode::batches::batch_write(
            service_->batch_write_item(request.region, std::move(decoded)));
    }
    if (operation == "TransactGetItems") {
        auto decoded = decode::transact::transact_get(input);
        if (!service_) throw not_implemented(operation);
        return encode::batches::transact_get(
            service_->transact_get_items(request.region, std::move(decoded)));
    }
    if (operation == "TransactWriteItems") {
        auto decoded = decode::transact::transact_write(input);
        if (!service_) throw not_implemented(operation);
        auto result = service_->transact_write_items(request.region, std::move(decoded));
        if (const auto* cancelled = std::get_if<transactions::Cancelled>(&result)) {
            throw transaction_error(*cancelled);
        }
        return encode::batches::transact_write(std::get<transactions::TransactWriteOutcome>(result));
    }
    if (operation == "ExecuteStatement") {
        auto decoded = decode::statements::execute_statement(input);
        if (!service_) throw not_implemented(operation);
        auto result = service_->execute_statement(request.region, std::move(decoded));
        if (auto* failed = std::get_if<models::dynamodb::items::ConditionFailed>(&result)) {
            throw items::write_error(std::move(*failed));
        }
        return encode::statements::statement(
            std::get<models::dynamodb::statements::StatementOutcome>(result));
    }
    if (operation == "BatchExecuteStatement") {
        auto decoded = decode::statements::batch_execute_statement(input);
        if (!service_) throw not_implemented(operation);
        return encode::statements::batch(
            service_->batch_execute_statement(request.region, std::move(decoded)));
    }
    if (operation == "ExecuteTransaction") {
        auto decoded = decode::statements::execute_transaction(input);
        if (!service_) throw not_implemented(operation);
        auto result = service_->execute_transaction(request.region, std::move(decoded));
        if (const auto* cancelled = std::get_if<transactions::Cancelled>(&result)) {
            throw transaction_error(*cancelled);
        }
        return encode::statements::transaction(
            std::get<models::dynamodb::statements::StatementTransactionOutcome>(result));
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::dynamodb::batches
