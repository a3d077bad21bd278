#include "routes/dynamodb/decode/batches.hpp"

#include <optional>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "routes/dynamodb/decode/expressions.hpp"
#include "routes/dynamodb/decode/members.hpp"
#include "routes/dynamodb/decode/value.hpp"

namespace quoravin::routes::dynamodb::decode::batches {

namespace batch_records = models::dynamodb::batches;
namespace messages = models::dynamodb::messages;

namespace {

// Most write requests in one BatchWriteItem, and keys in one BatchGetItem.
constexpr std::size_t batch_write_limit = 25;
constexpr std::size_t batch_get_limit = 100;

}  // namespace

Violations request_items(bool present, std::size_t tables) {
    if (!present) return {models::violations::null("requestItems")};
    if (tables == 0) {
        return {models::violations::violation(
            "{}", "requestItems", "Member must have length greater than or equal to 1")};
    }
    return {};
}

Item item_member(const DynamoInput& object, std::string_view member, std::string_view path) {
    const nlohmann::json* map = object.map(member);
    if (map == nullptr) throw models::violations::error({models::violations::null(path)});
    return value::item(*map);
}

WriteRequest write_request(const std::string& table_key, std::size_t position,
                           const DynamoInput& write) {
    const std::string base =
        "requestItems." + table_key + ".member." + std::to_string(position) + ".member";
    const auto put = write.structure("PutRequest", "PutRequest");
    const auto remove = write.structure("DeleteRequest", "DeleteRequest");
    if (put.has_value() == remove.has_value()) throw messages::batches::write_request_kinds();
    if (put) return batch_records::PutRequest{item_member(*put, "Item", base + ".putRequest.item")};
    return batch_records::DeleteRequest{item_member(*remove, "Key", base + ".deleteRequest.key")};
}

TableWrites table_writes(const std::string& table_key, const std::vector<DynamoInput>& writes) {
    TableWrites out{batch_records::BatchTable::parse(table_key), {}};
    out.writes.reserve(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        out.writes.push_back(write_request(table_key, i + 1, writes[i]));
    }
    return out;
}

BatchWrite batch_write(const DynamoInput& input) {
    const auto tables = input.entry_lists("RequestItems", "WriteRequest");
    Violations found = request_items(tables.has_value(), tables ? tables->size() : 0);
    BatchWrite out;
    out.capacity = members::return_capacity(input, found);
    out.collection_metrics = members::return_metrics(input, found);
    models::violations::reject(found);
    std::size_t total = 0;
    for (const auto& [key, writes] : *tables) {
        if (writes.empty() || writes.size() > batch_write_limit) {
            throw messages::batches::table_writes_out_of_range();
        }
        total += writes.size();
    }
    if (total > batch_write_limit) throw messages::batches::too_many_items("BatchWriteItem");
    out.tables.reserve(tables->size());
    for (const auto& [key, writes] : *tables) out.tables.push_back(table_writes(key, writes));
    return out;
}

KeysAndAttributes keys_and_attributes(const std::string& table_key, const DynamoInput& table) {
    const auto keys = table.maps("Keys");
    const auto attributes = table.strings("AttributesToGet");
    const std::string keys_path = "requestItems." + table_key + ".member.keys";
    Violations found;
    if (!keys) {
        found.push_back(models::violations::null(keys_path));
    } else if (keys->size() > batch_get_limit) {
        throw messages::batches::too_many_table_keys(table_key);
    } else if (keys->empty()) {
        found.push_back(models::violations::violation(
            "[]", keys_path, "Member must have length greater than or equal to 1"));
    }
    if (attributes && attributes->empty()) {
        found.push_back(models::violations::violation(
            "[]", "attributesToGet", "Member must have length greater than or equal to 1"));
    }
    models::violations::reject(found);
    KeysAndAttributes out;
    out.attributes =
        expressions::substitutions(table, models::dynamodb::conditions::parameters::batch_get);
    std::optional<std::vector<models::dynamodb::AttributeName>> names;
    if (attributes) names = members::distinct_names(*attributes);
    out.table = batch_records::BatchTable::parse(table_key);
    out.keys.reserve(keys->size());
    for (const nlohmann::json* key : *keys) out.keys.push_back(value::item(*key));
    out.consistent_read = table.boolean("ConsistentRead");
    out.projection = expressions::read_projection(table, std::move(names));
    return out;
}

BatchGet batch_get(const DynamoInput& input) {
    const auto tables = input.entries("RequestItems", "KeysAndAttributes");
    Violations found = request_items(tables.has_value(), tables ? tables->size() : 0);
    BatchGet out;
    out.capacity = members::return_capacity(input, found);
    models::violations::reject(found);
    std::size_t total = 0;
    out.tables.reserve(tables->size());
    for (const auto& [key, table] : *tables) {
        out.tables.push_back(keys_and_attributes(key, table));
        total += out.tables.back().keys.size();
    }
    if (total > batch_get_limit) throw messages::batches::too_many_items("BatchGetItem");
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::batches
