#include "routes/dynamodb/encode/statements.hpp"

#include "models/aws/paging.hpp"
#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/transactions.hpp"
#include "routes/dynamodb/encode/item.hpp"

namespace quoravin::routes::dynamodb::encode::statements {

using nlohmann::json;
namespace records = models::dynamodb::statements;
namespace value = models::dynamodb::value;

namespace {

json capacities(const std::vector<records::ReportedCapacity>& list) {
    json out = json::array();
    for (const auto& reported : list) out.push_back(item::capacity(reported));
    return out;
}

}  // namespace

std::string next_token(const models::dynamodb::Item& key) {
    return models::aws::paging::issue({std::string(statement_token_scope)}, value::to_json(key));
}

json statement(const StatementOutcome& outcome) {
    json items = json::array();
    for (const auto& entry : outcome.items) items.push_back(value::to_json(*entry));
    json out{{"Items", std::move(items)}};
    if (outcome.last_evaluated_key) {
        out["LastEvaluatedKey"] = value::to_json(*outcome.last_evaluated_key);
        out["NextToken"] = next_token(*outcome.last_evaluated_key);
    }
    if (outcome.capacity) out["ConsumedCapacity"] = item::capacity(*outcome.capacity);
    return out;
}

json batch_response(const BatchStatementResult& result) {
    json out = json::object();
    if (const auto* success = std::get_if<records::BatchSuccess>(&result)) {
        out["TableName"] = success->table;
        if (success->item) out["Item"] = value::to_json(*success->item);
        return out;
    }
    const auto& failure = std::get<records::BatchFailure>(result);
    if (failure.table) out["TableName"] = *failure.table;
    if (const auto* error = std::get_if<AwsError>(&failure.failure)) {
        out["Error"] = json{{"Code", models::dynamodb::transactions::failure_code(error->code)},
                            {"Message", error->message}};
    } else {
        const auto& failed = std::get<models::dynamodb::items::ConditionFailed>(failure.failure);
        json refused{{"Code", "ConditionalCheckFailed"},
                     {"Message", models::dynamodb::messages::conditional_check_failed().message}};
        if (failed.item) refused["Item"] = value::to_json(*failed.item);
        out["Error"] = std::move(refused);
    }
    return out;
}

json batch(const BatchStatementsOutcome& outcome) {
    json responses = json::array();
    for (const auto& result : outcome.responses) responses.push_back(batch_response(result));
    json out{{"Responses", std::move(responses)}};
    if (!outcome.capacity.empty()) out["ConsumedCapacity"] = capacities(outcome.capacity);
    return out;
}

json transaction(const StatementTransactionOutcome& outcome) {
    json out = json::object();
    if (outcome.responses) {
        json responses = json::array();
        for (const auto& found : *outcome.responses) {
            json entry = json::object();
            if (found) entry["Item"] = value::to_json(*found);
            responses.push_back(std::move(entry));
        }
        out["Responses"] = std::move(responses);
    }
    if (!outcome.capacity.empty()) out["ConsumedCapacity"] = capacities(outcome.capacity);
    return out;
}

}  // namespace quoravin::routes::dynamodb::encode::statements
