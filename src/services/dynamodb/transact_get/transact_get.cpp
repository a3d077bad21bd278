/*
 * Runs a read transaction in stages: projections are parsed first, the stored items are looked up
 * while the named tables are locked for reading, and conditions and projections run after the
 * locks are gone. The first entry point does the parsing and passes on to the second, which also
 * honours a condition on a get. Gets, keys, found items and capacities are parallel vectors, so
 * index i means the same get in each of them and the responses come out in request order.
 */
#include "services/dynamodb/transact_get/transact_get.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/commits/commits.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/items/items.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/validation/validation.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb {

namespace transactions = models::dynamodb::transactions;
using transact_get::ParsedGet;

transactions::TransactGetOutcome Items::transact_get_items(
    const Region& region, transactions::TransactGet request) const {
    std::vector<ParsedGet> gets;
    gets.reserve(request.actions.size());
    for (auto& action : request.actions) {
        auto projection = reads::names_projection(action.projection, action.attributes.names);
        gets.push_back(
            ParsedGet{std::move(action.table), std::move(action.key), std::move(projection), {}});
    }
    return transact_get_parsed(region, gets, request.capacity);
}

transactions::TransactGetOutcome Items::transact_get_parsed(const Region& region,
                                                            const std::vector<ParsedGet>& gets,
                                                            ReturnCapacity capacity) const {
    std::vector<const TableRef*> refs;
    refs.reserve(gets.size());
    for (const auto& get : gets) refs.push_back(&get.table);
    const auto tables = tables::resolved_tables(state_, region, refs);
    std::vector<StoredItemPtr> found;
    found.reserve(gets.size());
    std::vector<ConsumedCapacity> consumed;
    {
        const auto reading = table_state::read_set(tables);
        // Comes before the key checks, so a refusal here wins over a bad key in an earlier get.
        tables::all_usable(reading);
        std::vector<PrimaryKey> keys;
        keys.reserve(gets.size());
        for (const auto& get : gets) {
            const auto& state = commits::locked_state(reading, get.table.table());
            keys.push_back(validation::lookup_key(state.description.key_schema, get.key));
        }
        // Compares table and validated key together: one key in two tables passes, but the same
        // key twice in one table refuses the whole request before any lookup.
        std::set<std::pair<TableName, PrimaryKey>> seen;
        for (std::size_t i = 0; i < gets.size(); ++i) {
            if (!seen.emplace(gets[i].table.table(), keys[i]).second) {
                throw models::dynamodb::messages::batches::one_item_twice();
            }
        }
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < gets.size(); ++i) {
            const auto& state = commits::locked_state(reading, gets[i].table.table());
            found.push_back(state.storage().find(keys[i]));
            const std::uint64_t bytes = found.back() ? found.back()->bytes : 0;
            total += bytes;
            // Two per started 4 KiB and never below two: 4096 bytes give 2, 4097 give 4, and a
            // missing item still costs 2.
            const CapacityUnits units = 2 * std::max<std::uint64_t>(1, (bytes + 4095) / 4096);
            consumed.push_back(ConsumedCapacity{gets[i].table.table(), {}, {}, units}.doubled());
        }
        // The sum is of stored sizes, so a narrow projection does not help a request fit. A total
        // equal to the limit passes.
        if (total > state_.limits().transaction_size) {
            throw models::dynamodb::messages::batches::transaction_too_large();
        }
    }
    // Projections run on the shared items once the tables are unlocked.
    transactions::TransactGetOutcome out;
    out.responses.reserve(gets.size());
    for (std::size_t i = 0; i < gets.size(); ++i) {
        auto item = items::shared(found[i]);
        // Tested before the projection, so the condition can use attributes the projection drops.
        // An item that fails has already been counted in size and capacity.
        if (item && gets[i].condition && !gets[i].condition->matches(*item)) item = nullptr;
        if (item && gets[i].projection) {
            item = std::make_shared<const Item>(gets[i].projection->apply(*item));
        }
        out.responses.push_back(std::move(item));
    }
    out.capacity = commits::per_table(capacity, consumed);
    return out;
}

}  // namespace quoravin::services::dynamodb
