/*
 * Builds batch records whole, from a request's table key or from an existing record with its keys
 * replaced.
 */
#include "models/dynamodb/batches.hpp"

namespace quoravin::models::dynamodb::batches {

BatchTable BatchTable::parse(std::string key) {
    // Parsed before the next line moves the key away.
    auto table = TableRef::parse(key);
    return BatchTable{std::move(key), std::move(table)};
}

KeysAndAttributes KeysAndAttributes::with_keys(std::vector<Item> keys) const {
    return KeysAndAttributes{table, std::move(keys), projection, attributes, consistent_read};
}

}  // namespace quoravin::models::dynamodb::batches
