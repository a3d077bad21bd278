#include "routes/dynamodb/batches.hpp"

#include <utility>

#include "models/dynamodb/messages.hpp"
#include "routes/dynamodb/decode/batches.hpp"
#include "routes/dynamodb/decode/statements.hpp"
#include "routes/dynamodb/decode/transact.hpp"
#include "routes/dynamodb/encode/batches.hpp"
#include "routes/dynamodb/encode/statements.hpp"
#include "routes/dynamodb/items.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/partiql/component.hpp"

namespace quoravin::routes::dynamodb::batches {

using nlohmann::json;
namespace transactions = models::dynamodb::transactions;

BatchesEndpoint::BatchesEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service)
    : service_(std::move(service)) {}

AwsError transaction_error(const Cancelled& cancelled) {
    AwsError error = models::dynamodb::messages::batches::transaction_cancelled(cancelled.reasons);
    error.detail = encode::batches::cancellation(cancelled.reasons);
    return error;
}

services::dynamodb::DynamoDbComponents& BatchesEndpoint::service(std::string_view operation) const {
    if (!service_) throw not_implemented(operation);
    return *service_;
}

services::dynamodb::Items& BatchesEndpoint::items(std::string_view operation) const {
    return service(operation).items();
}

services::dynamodb::Statements& BatchesEndpoint::statements(std::string_view operation) const {
    return service(operation).statements();
}

namespace {

using Operation = LinkOperation<BatchesEndpoint>;

// Each operation decodes its whole input before it asks for the service.
// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
    {"BatchGetItem", true,
     [](const BatchesEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::batches::batch_get(input);
         return encode::batches::batch_get(
             link.items(operation).batch_get_item(request.region, std::move(decoded)));
     }},
    {"BatchWriteItem", false,
     [](const BatchesEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::batches::batch_write(input);
         return encode::batches::batch_write(
             link.items(operation).batch_write_item(request.region, std::move(decoded)));
     }},
    {"TransactGetItems", false,
     [](const BatchesEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::transact::transact_get(input);
         return encode::batches::transact_get(
             link.items(operation).transact_get_items(request.region, std::move(decoded)));
     }},
    {"TransactWriteItems", false,
     [](const BatchesEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::transact::transact_write(input);
         auto result =
             link.items(operation).transact_write_items(request.region, std::move(decoded));
         if (const auto* cancelled = std::get_if<transactions::Cancelled>(&result)) {
             throw transaction_error(*cancelled);
         }
         return encode::batches::transact_write(
             std::get<transactions::TransactWriteOutcome>(result));
     }},
    {"ExecuteStatement", false,
     [](const BatchesEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::statements::execute_statement(input);
         auto result =
             link.statements(operation).execute_statement(request.region, std::move(decoded));
         if (auto* failed = std::get_if<models::dynamodb::items::ConditionFailed>(&result)) {
             throw items::write_error(std::move(*failed));
         }
         return encode::statements::statement(
             std::get<models::dynamodb::statements::StatementOutcome>(result));
     }},
    {"BatchExecuteStatement", false,
     [](const BatchesEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::statements::batch_execute_statement(input);
         return encode::statements::batch(link.statements(operation).batch_execute_statement(
             request.region, std::move(decoded)));
     }},
    {"ExecuteTransaction", false,
     [](const BatchesEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::statements::execute_transaction(input);
         auto result =
             link.statements(operation).execute_transaction(request.region, std::move(decoded));
         if (const auto* cancelled = std::get_if<transactions::Cancelled>(&result)) {
             throw transaction_error(*cancelled);
         }
         return encode::statements::transaction(
             std::get<models::dynamodb::statements::StatementTransactionOutcome>(result));
     }},
});
// clang-format on

}  // namespace

std::optional<json> BatchesEndpoint::route(std::string_view operation, const AwsRequest& request,
                                           const decode::DynamoInput& input) const {
    return answer(operations, *this, operation, request, input);
}

}  // namespace quoravin::routes::dynamodb::batches
