/*
 * Serves the DynamoDB operations that act on many items or run PartiQL statements. A constant
 * table ties each operation name to a chain of decoder, service part, service method and encoder,
 * and route hands that table to answer. Where a service result can be a failure, a small reply
 * function takes the encoder's place and throws the matching AwsError. The endpoint's own code
 * changes no state.
 */
#include "routes/dynamodb/batches.hpp"

#include <utility>
#include <variant>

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
    : ServiceHandle(std::move(service)) {}

// Both the item and the PartiQL transactions end here, so their cancellations look alike to a
// client. The message and the detail are built from the same reasons and cannot disagree.
AwsError transaction_error(const Cancelled& cancelled) {
    AwsError error = models::dynamodb::messages::batches::transaction_cancelled(cancelled.reasons);
    error.detail = encode::batches::cancellation(cancelled.reasons);
    return error;
}

namespace {

using Operation = LinkOperation<BatchesEndpoint>;

// Stands in the encoder's place in the table. The service returns a cancellation as a value, and
// throwing here turns it into an error reply; std::get is then sure to find the outcome, the other
// alternative.
json transact_write_reply(transactions::TransactWriteResult result) {
    if (const auto* cancelled = std::get_if<transactions::Cancelled>(&result)) {
        throw transaction_error(*cancelled);
    }
    return encode::batches::transact_write(std::get<transactions::TransactWriteOutcome>(result));
}

// The pointer is not const, unlike in the transaction replies, because the failure is moved into
// write_error. The result is taken by value, so nothing else sees it emptied.
json statement_reply(models::dynamodb::statements::StatementResult result) {
    if (auto* failed = std::get_if<models::dynamodb::items::ConditionFailed>(&result)) {
        throw items::write_error(std::move(*failed));
    }
    return encode::statements::statement(
        std::get<models::dynamodb::statements::StatementOutcome>(result));
}

// Uses the same Cancelled type as transact_write_reply, but the success side holds statement
// results and needs its own encoder.
json transaction_reply(std::variant<models::dynamodb::statements::StatementTransactionOutcome,
                                   transactions::Cancelled>
                          result) {
    if (const auto* cancelled = std::get_if<transactions::Cancelled>(&result)) {
        throw transaction_error(*cancelled);
    }
    return encode::statements::transaction(
        std::get<models::dynamodb::statements::StatementTransactionOutcome>(result));
}

using services::dynamodb::DynamoDbComponents;
using services::dynamodb::Items;
using services::dynamodb::Statements;
// Pointers to members, constexpr so that they can be template arguments of relay. They select
// which part of the service a row calls.
constexpr auto items_part = &DynamoDbComponents::items;
constexpr auto statements_part = &DynamoDbComponents::statements;

// The method in a row must belong to the part named before it, and the decoder's output must suit
// that method. TransactGetItems goes straight to its encoder, while TransactWriteItems,
// ExecuteStatement and ExecuteTransaction need the throwing replies above.
constexpr auto operations = models::operation_table::table<Operation>({
    {"BatchGetItem", true,
     relay<decode::batches::batch_get, items_part, &Items::batch_get_item,
           encode::batches::batch_get>},
    {"BatchWriteItem", false,
     relay<decode::batches::batch_write, items_part, &Items::batch_write_item,
           encode::batches::batch_write>},
    {"TransactGetItems", false,
     relay<decode::transact::transact_get, items_part, &Items::transact_get_items,
           encode::batches::transact_get>},
    {"TransactWriteItems", false,
     relay<decode::transact::transact_write, items_part, &Items::transact_write_items,
           transact_write_reply>},
    {"ExecuteStatement", false,
     relay<decode::statements::execute_statement, statements_part, &Statements::execute_statement,
           statement_reply>},
    {"BatchExecuteStatement", false,
     relay<decode::statements::batch_execute_statement, statements_part,
           &Statements::batch_execute_statement, encode::statements::batch>},
    {"ExecuteTransaction", false,
     relay<decode::statements::execute_transaction, statements_part,
           &Statements::execute_transaction, transaction_reply>},
});


}  // namespace

// Passes itself along because the rows are written against BatchesEndpoint. A new operation needs
// a row in the table and no change here.
std::optional<json> BatchesEndpoint::route(std::string_view operation, const AwsRequest& request,
                                           const decode::DynamoInput& input) const {
    return answer(operations, *this, operation, request, input);
}

}  // namespace quoravin::routes::dynamodb::batches
