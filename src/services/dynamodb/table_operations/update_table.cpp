// UpdateTable of the DynamoDB tables component: the checked change of a live table's description
// under its lock, then the deferred work that settles the table, its indexes and its streams.
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/indexes/indexes.hpp"
#include "services/dynamodb/replicas/component.hpp"
#include "services/dynamodb/replicas/rules.hpp"
#include "services/dynamodb/streams/streams.hpp"
#include "services/dynamodb/table_rules/table_rules.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/updates/updates.hpp"
#include "services/dynamodb/table_rules/vector_rules.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb {

using table_state::TableState;

namespace {

// Null when there is no stream or it is off. Otherwise the pointer leads into the description, so
// it is valid only while that description lives unchanged.
const std::string* enabled_stream(const TableDescription& description) {
    const auto& stream = description.latest_stream;
    return stream && stream->enabled ? &stream->arn : nullptr;
}

}  // namespace

TableDescription Tables::update_table(const Region& region, const TableRef& table,
                                      const TableUpdate& update) {
    table_rules::update_request(update);
    // Replica and consistency changes are handed over whole, before this method resolves or locks
    // the table.
    if (!update.replica_updates.empty() || update.consistency) {
        return state_.replicas().update_replicas(region, table, update);
    }
    auto found = tables::resolve(state_, region, table);
    updates::RequestedKey key;
    // Worked out before the lock is taken, so the lock covers only the check and the change.
    if (update.sse) key = tables::encryption(state_, region, *update.sse);

    TableDescription answer;
    std::vector<streams::StreamHandle> handles;
    std::optional<std::uint64_t> generation;
    {
        auto locked = found->lock();
        const auto& current = locked->description;
        // An accepted update leaves the table UPDATING, so the next one is refused until the
        // activation task has run.
        if (current.status != TableStatus::ACTIVE) {
            throw tables::in_use(current);
        }
        replicas::rules::stream_kept(*locked, update);
        // The new description is built aside while current still refers to the stored one. A check
        // that throws up to here leaves the table as it was.
        auto next = updates::apply(current, update, key, state_.clock()->now());
        next = indexes::changed(current, next, update, state_.clock()->now());
        vectors::changed(current, next, update.vector_index_updates);
        // Must come after the checks, because it changes the stored stream, and before the
        // assignment below, because it compares the old description with the new.
        handles = restream(*locked, next);
        if (!update.vector_index_updates.empty()) generation = ++locked->vector_generation;
        locked->description = std::move(next);
        locked->track_indexes();
        answer = locked->described();
    }
    // Activation is queued ahead of the index work, so the table can be ACTIVE and take another
    // update while an index is still waiting for its backfill.
    tables::activate_later(state_, found, TableStatus::UPDATING);
    if (generation) settle_vectors_later(found, *generation);
    settle_indexes_later(found, update.index_updates);
    tables::settle_streams_later(state_, std::move(handles));
    return answer;
}

// Does nothing when the stream is off before and after, or on with the same ARN. Otherwise it ends
// the old handle, opens a new one if needed, and returns those touched: switching on gives one,
// replacing a stream gives two.
std::vector<streams::StreamHandle> Tables::restream(TableState& locked,
                                                    const TableDescription& next) const {
    const auto* before = enabled_stream(locked.description);
    const auto* after = enabled_stream(next);
    if ((before == nullptr && after == nullptr) || (before && after && *before == *after)) {
        return {};
    }
    std::vector<streams::StreamHandle> out;
    if (locked.stream) {
        out.push_back(std::move(*locked.stream));
        // Moving from the value leaves the optional engaged, so it must be cleared for the table
        // to hold no stream.
        locked.stream.reset();
        out.back().disable();
    }
    if (after != nullptr) {
        out.push_back(state_.streams()->open(next, *next.latest_stream));
        locked.stream = out.back();
    }
    return out;
}

void Tables::settle_indexes_later(SharedTable table, std::vector<IndexUpdate> updates) const {
    for (auto& entry : updates) {
        // Each update becomes its own task that locks the table when it runs. The shared pointer
        // in the capture keeps the table alive until then.
        state_.background()->submit_correlated([table, entry = std::move(entry)] {
            auto locked = table->lock();
            if (const auto* create = std::get_if<CreateIndex>(&entry)) {
                locked->backfill(create->index.name);
            } else if (const auto* changed = std::get_if<UpdateIndex>(&entry)) {
                locked->settle_update(changed->name);
            } else {
                locked->drop_index(std::get<DeleteIndex>(entry).name);
            }
        });
    }
}

}  // namespace quoravin::services::dynamodb
