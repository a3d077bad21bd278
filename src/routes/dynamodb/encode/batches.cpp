/*
 * Turns the outcomes of batch and transaction operations into reply bodies. The two writes share
 * one template, while the two reads build their own response containers; each adds its capacity
 * list only when there is something in it. Items, keys, capacity and metrics are encoded by the
 * value and item helpers, so their form matches the single-item replies. Members may be assigned
 * in any order here, because nlohmann::json keeps object keys sorted.
 */
#include "routes/dynamodb/encode/batches.hpp"

#include "models/dynamodb/messages.hpp"
#include "routes/dynamodb/encode/item.hpp"

namespace quoravin::routes::dynamodb::encode::batches {

using nlohmann::json;
namespace conditions = models::dynamodb::conditions;
namespace value = models::dynamodb::value;

namespace {

// Keeps the order of the vector. Callers test for emptiness first, so an empty list leaves the
// member out instead of writing [].
json capacity_list(const std::vector<models::dynamodb::capacity::ReportedCapacity>& capacity) {
    json list = json::array();
    for (const auto& reported : capacity) list.push_back(item::capacity(reported));
    return list;
}

// "ConsumedCapacity" and "ItemCollectionMetrics" of a batch or transaction write, when listed.
template <class Outcome>
json write_reply(const Outcome& outcome) {
    // Starts as an object, not a default json, so an outcome with nothing to list gives {} and not
    // null.
    json out = json::object();
    if (!outcome.capacity.empty()) out["ConsumedCapacity"] = capacity_list(outcome.capacity);
    if (!outcome.metrics.empty()) {
        json tables = json::object();
        for (const auto& [table, entries] : outcome.metrics) {
            json list = json::array();
            for (const auto& entry : entries) list.push_back(item::metrics(entry));
            tables[table] = std::move(list);
        }
        out["ItemCollectionMetrics"] = std::move(tables);
    }
    return out;
}

}  // namespace

json batch_write(const BatchWriteOutcome& outcome) {
    json out = write_reply(outcome);
    // Written even when nothing else is, and as an empty object whatever the outcome holds;
    // transact_write has no such member.
    out["UnprocessedItems"] = json::object();
    return out;
}

json transact_write(const TransactWriteOutcome& outcome) { return write_reply(outcome); }

json keys_and_attributes(const KeysAndAttributes& table) {
    json keys = json::array();
    for (const auto& key : table.keys) keys.push_back(value::to_json(key));
    json out{{"Keys", std::move(keys)}};
    if (table.consistent_read) out["ConsistentRead"] = *table.consistent_read;
    // The projection is a variant, so at most one of the two members is written; when it holds
    // neither alternative, both are left out.
    if (const auto* text = std::get_if<conditions::ProjectionText>(&table.projection)) {
        out["ProjectionExpression"] = text->text;
    } else if (const auto* names = std::get_if<std::vector<models::dynamodb::AttributeName>>(
                   &table.projection)) {
        out["AttributesToGet"] = *names;
    }
    if (!table.attributes.names.empty()) out["ExpressionAttributeNames"] = table.attributes.names;
    return out;
}

json batch_get(const BatchGetOutcome& outcome) {
    json responses = json::object();
    for (const auto& [table, items] : outcome.responses) {
        json list = json::array();
        // The pointer is dereferenced without a test, so the outcome must list only items that
        // were found; transact_get, by contrast, accepts null.
        for (const auto& found : items) list.push_back(value::to_json(*found));
        responses[table.key] = std::move(list);
    }
    json unprocessed = json::object();
    for (const auto& table : outcome.unprocessed) {
        // Assignment by key means that a second entry for the same table key would replace the
        // first, so the outcome should hold one entry per table.
        unprocessed[table.table.key] = keys_and_attributes(table);
    }
    json out{{"Responses", std::move(responses)}, {"UnprocessedKeys", std::move(unprocessed)}};
    if (!outcome.capacity.empty()) out["ConsumedCapacity"] = capacity_list(outcome.capacity);
    return out;
}

json transact_get(const TransactGetOutcome& outcome) {
    json responses = json::array();
    for (const auto& found : outcome.responses) {
        // A null item still adds an empty object, so responses stay aligned with the actions by
        // position: found, then missing, gives [{"Item":...},{}].
        json entry = json::object();
        if (found) entry["Item"] = value::to_json(*found);
        responses.push_back(std::move(entry));
    }
    json out{{"Responses", std::move(responses)}};
    if (!outcome.capacity.empty()) out["ConsumedCapacity"] = capacity_list(outcome.capacity);
    return out;
}

json reason(const CancellationReason& reason) {
    // The code is present for all outcomes; an action that did not fail carries nothing else. A
    // failed condition takes the fixed message and, if one was kept, the old item, while other
    // failures bring their own message.
    json out{{"Code", reason.code()}};
    if (const auto* failed = std::get_if<CancellationReason::ConditionFailed>(&reason.outcome)) {
        out["Message"] = models::dynamodb::messages::conditional_check_failed().message;
        if (failed->item) out["Item"] = value::to_json(*failed->item);
    } else if (const auto* error = std::get_if<CancellationReason::Failed>(&reason.outcome)) {
        out["Message"] = error->error.message;
    }
    return out;
}

json cancellation(const std::vector<CancellationReason>& reasons) {
    json list = json::array();
    // No reason is skipped, since a client matches reasons to actions by index.
    for (const auto& entry : reasons) list.push_back(reason(entry));
    return json{{"CancellationReasons", std::move(list)}};
}

}  // namespace quoravin::routes::dynamodb::encode::batches
