/*
 * Carries out gets, puts and deletes of one item, plus the page read that Query and Scan share.
 * Work that needs no table comes first (return values, guard, projection); then the table is found
 * and locked, checked to be still serving items, and the key validated against its schema. A write
 * tests its guard against the stored item, commits and builds its outcome under one exclusive
 * lock, so no other writer comes between test and commit. The helpers in the items namespace
 * supply the guard and outcome steps.
 */
#include "services/dynamodb/items/items.hpp"

#include <algorithm>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/commits/commits.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/index_store/index_store.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/reads/reads.hpp"
#include "services/dynamodb/recent/recent.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/validation/validation.hpp"
#include "services/dynamodb/view/view.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb {

namespace messages = models::dynamodb::messages;
using item_records::ConditionFailed;
using item_records::ReturnValues;
using item_records::SharedItem;
using item_records::WriteResult;

namespace items {

// The names and values are moved out first, and the parse then resolves the rest of the guard
// through them. The all_used check has to come last, because it needs the references that the
// parse collected.
guards::ParsedGuard guard(WriteGuard guard) {
    const auto substitutions = expression::Substitutions::of(std::move(guard.attributes.names),
                                                             std::move(guard.attributes.values));
    auto parsed = guards::ParsedGuard::parse(guard, substitutions);
    substitutions.all_used(parsed.references);
    return std::move(parsed.value);
}

// Uses shared_ptr's aliasing constructor: the result points at the inner item but owns the whole
// stored item. Nothing is copied, and the item stays valid for its holder after the table has
// replaced or removed it.
SharedItem shared(const StoredItemPtr& stored) {
    if (!stored) return nullptr;
    return SharedItem(stored, &stored->item);
}

// Must run after the commit with the table still locked, because the capacity and the collection
// metrics are worked out from the state the change has just gone into.
WriteOutcome written(const table_state::TableState& state, const models::dynamodb::Change& change,
                     SharedItem attributes, const WriteReturns& returns) {
    WriteOutcome out;
    out.attributes = std::move(attributes);
    if (returns.capacity != ReturnCapacity::NONE) {
        out.capacity = ReportedCapacity{commits::write_capacity(state, change), returns.capacity};
    }
    if (returns.collection_metrics) out.metrics = state.collections().metrics(change.key);
    return out;
}

// A missing item is matched as one without attributes, so a condition that demands an attribute
// fails while one that demands its absence holds. If the guard asked for the old item and there is
// none, the failure carries null.
std::optional<ConditionFailed> failed(const guards::ParsedGuard& guard,
                                      const StoredItemPtr& current) {
    if (!guard.condition) return std::nullopt;
    static const Item empty;
    if (guard.condition->matches(current ? current->item : empty)) return std::nullopt;
    return ConditionFailed{guard.return_old_item ? shared(current) : nullptr};
}

}  // namespace items

namespace {

// Put and delete can answer with nothing or with the whole old item; any other choice is refused.
// Their public entry points call this first, so a bad choice is reported before the guard is
// parsed or the table looked up.
void values_narrowed(ReturnValues values) {
    if (values != ReturnValues::NONE && values != ReturnValues::ALL_OLD) {
        throw messages::invalid_return_values();
    }
}

}  // namespace

Items::Items(DynamoDbComponents& ddb)
    : Component(ddb), transact_tokens_(std::make_shared<TransactTokens>(ddb.clock())) {}

Items::~Items() = default;

// A table being updated still serves items; in any status but these two it is answered as if it
// did not exist. Callers check under the table's lock, since the status may change between finding
// the table and locking it.
void tables::usable(const TableDescription& description) {
    if (description.status != TableStatus::ACTIVE && description.status != TableStatus::UPDATING) {
        throw messages::resource_not_found();
    }
}

// A plain name is looked up in the caller's region, while an ARN must name that same region. The
// table returned is not locked and its status is not checked, so each caller does both itself.
SharedTable Items::item_table(const Region& region, const TableRef& table) const {
    if (const auto* arn = table.arn(); arn != nullptr && arn->region.name() != region.name()) {
        throw messages::resource_not_found();
    }
    auto found = state_.catalog()->find(region, table.table());
    if (!found) throw messages::resource_not_found();
    return found;
}

read_records::ReadPage Items::read_page(
    const Region& region, const read_records::ReadTarget& target, const reads::ReadShape& shape,
    const std::function<paging::Sequence(const view::ItemView&)>& walk) const {
    const auto found = item_table(region, target.table);
    paging::Page page;
    // Declared outside the locked block because it carries what the response needs past the
    // unlock. It is optional only because it cannot be filled before the view exists.
    std::optional<reads::ViewReply> reply;
    {
        const auto reading = found->read();
        tables::usable(reading->description);
        // The view is built from the locked state, so it is confined to this block; detached()
        // takes from it what respond() uses later.
        const auto view = reads::view(*reading, target.index, shape);
        page = paging::page(walk(*view), shape.limit, state_.limits().page_size,
                            shape.filter ? &*shape.filter : nullptr);
        reply = view->detached(found->name());
    }
    // Projection and copies happen after the table is unlocked.
    return shape.respond(page, *reply);
}

item_records::ReadOutcome Items::get_item(const Region& region,
                                          item_records::GetItem request) const {
    // Parsed before the table is touched, so a malformed projection fails without a lookup or a
    // lock.
    const auto projection = reads::names_projection(request.projection, request.attributes.names);
    auto outcome = stored_item(region, request.table, request.key, request.consistent_read,
                               request.capacity);
    // The projection runs on the shared item once the table is unlocked.
    if (outcome.item && projection) {
        // The stored item is shared with the table and must not be changed, so the projection goes
        // into a new item. Capacity was already computed from the full stored size, and projecting
        // does not lower it.
        outcome.item = std::make_shared<const Item>(projection->apply(*outcome.item));
    }
    return outcome;
}

item_records::ReadOutcome Items::stored_item(const Region& region, const TableRef& table,
                                             const Item& key, bool consistent_read,
                                             ReturnCapacity capacity) const {
    const auto found = item_table(region, table);
    StoredItemPtr stored;
    {
        // The lock covers just the status check, key validation and lookup. The pointer found
        // keeps that version alive, so the rest can run unlocked even if a writer replaces the
        // item.
        const auto reading = found->read();
        tables::usable(reading->description);
        stored = reading->storage().find(
            validation::lookup_key(reading->description.key_schema, key));
    }
    item_records::ReadOutcome out{items::shared(stored), std::nullopt};
    if (capacity != ReturnCapacity::NONE) {
        const std::uint64_t bytes = stored ? stored->bytes : 0;
        // Size is rounded up to started blocks of 4096 bytes, with a minimum of one: 4096 bytes
        // give 1, 4097 give 2, and a missing item gives 1. A consistent read doubles this, so 4097
        // bytes then cost 4.
        CapacityUnits units = std::max<std::uint64_t>(1, (bytes + 4095) / 4096);
        if (consistent_read) units *= 2;
        out.capacity = ReportedCapacity{ConsumedCapacity{found->name(), {}, {}, units}, capacity};
    }
    return out;
}

WriteResult Items::put_item(const Region& region, item_records::PutItem request) {
    values_narrowed(request.returns.values);
    const auto parsed = items::guard(std::move(request.guard));
    return put_guarded(region, request.table, std::move(request.item), parsed, request.returns);
}

WriteResult Items::put_guarded(const Region& region, const TableRef& table, Item item,
                               const guards::ParsedGuard& guard,
                               const item_records::WriteReturns& returns) {
    const auto found = item_table(region, table);
    // Measured before the lock is taken.
    const auto stored = StoredItem::make(std::move(item));
    // The replaced item outlives the lock, so a large one is freed after the table is unlocked.
    StoredItemPtr replaced;
    // Locals are destroyed in reverse order, so the lock has to be declared after `replaced` for
    // the old item to be released once the table is unlocked.
    const auto locked = found->lock();
    tables::usable(locked->description);
    auto key = validation::stored_item(locked->description.key_schema, *stored, state_.limits());
    // The condition is tested before admit and commit, so a failed one returns with nothing
    // stored. The key is still needed afterwards and is given away only in the commit.
    if (auto failure = items::failed(guard, locked->storage().find(key))) return *failure;
    locked->admit(key, stored, state_.limits());
    const auto change = locked->commit(std::move(key), stored, WriteOrigin::User);
    // This second reference is what delays the freeing: `change` is declared after the lock and so
    // is destroyed while it is still held.
    replaced = change.old_item;
    SharedItem attributes;
    if (returns.values == ReturnValues::ALL_OLD) attributes = items::shared(change.old_item);
    return items::written(*locked, change, std::move(attributes), returns);
}

WriteResult Items::delete_item(const Region& region, item_records::DeleteItem request) {
    values_narrowed(request.returns.values);
    const auto parsed = items::guard(std::move(request.guard));
    return delete_guarded(region, request.table, request.key, parsed, request.returns);
}

WriteResult Items::delete_guarded(const Region& region, const TableRef& table, const Item& key,
                                  const guards::ParsedGuard& guard,
                                  const item_records::WriteReturns& returns) {
    // Repeated here because callers holding an already parsed guard can enter at this point
    // without passing through delete_item.
    values_narrowed(returns.values);
    const auto found = item_table(region, table);
    // The replaced item outlives the lock, so a large one is freed after the table is unlocked.
    StoredItemPtr replaced;
    const auto locked = found->lock();
    tables::usable(locked->description);
    auto primary = validation::lookup_key(locked->description.key_schema, key);
    if (auto failure = items::failed(guard, locked->storage().find(primary))) return *failure;
    // A null new item means deletion. A missing key is not an error here: if the guard lets it
    // through, the commit still runs and the outcome has no old item to return.
    const auto change = locked->commit(std::move(primary), nullptr, WriteOrigin::User);
    replaced = change.old_item;
    SharedItem attributes;
    if (returns.values == ReturnValues::ALL_OLD) attributes = items::shared(change.old_item);
    return items::written(*locked, change, std::move(attributes), returns);
}

}  // namespace quoravin::services::dynamodb
