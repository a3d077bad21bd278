// The ReplicaUpdates of UpdateTable on the DynamoDB replicas component: the checks, the replica
// tables a Create makes in other regions, the group's new members, and the background tasks that
// fill, change and remove replicas.
#include <variant>

#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/messages/replicas.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/replicas/backfill_fold.hpp"
#include "services/dynamodb/replicas/component.hpp"
#include "services/dynamodb/replicas/replica_table.hpp"
#include "services/dynamodb/replicas/rules.hpp"
#include "services/dynamodb/streams/streams.hpp"
#include "services/dynamodb/table_state/member_writes.hpp"
#include "services/dynamodb/table_state/replication.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb {

namespace messages = models::dynamodb::messages;
using replicas::group::SharedGroup;
using table_state::TableState;

namespace {

// The group of the table's link, or a new one with the table's own region as its one member.
SharedGroup group_of(const TableState& table, const TableUpdate& update, clock::WallTime now) {
    // A linked table keeps its group object. Later checks compare groups by pointer, so a second
    // object for the same table would count as a different group.
    if (table.replica) return table.replica->group();
    replicas::group::Members members;
    ReplicaDescription own;
    own.region = table.description.region;
    own.status = TableStatus::ACTIVE;
    members.replicas.emplace(own.region, own);
    // The new group is not linked to the table yet; if the request fails, it is simply dropped. A
    // request without a consistency gives EVENTUAL.
    return std::make_shared<replicas::group::ReplicaGroup>(
        table.description.name, std::move(members), now, replicas::group::GroupVersion::V2019_11_21,
        update.consistency == MultiRegionConsistency::STRONG ? MultiRegionConsistency::STRONG
                                                             : MultiRegionConsistency::EVENTUAL);
}

// The given value wins, and without one the kept value stays, which may be empty too. An Update
// that names only a table class therefore leaves the member's key alone.
template <class T>
std::optional<T> chosen(const std::optional<T>& given, const std::optional<T>& kept) {
    return given ? given : kept;
}

}  // namespace

// Works in stages: check and copy the source under its lock, make the replica tables without that
// lock, then lock again, recheck and commit the members, and finally start the background work. A
// refusal before the commit releases the tables made so far. The caller gets the UPDATING
// description without waiting for any replica to be filled, changed or removed.
TableDescription Replicas::update_replicas(const Region& region, const TableRef& table,
                                           const TableUpdate& update) {
    replicas::rules::request(update, region, RegionCatalog(state_.regions()));
    auto found = tables::resolve(state_, region, table);
    SharedGroup group;
    TableDescription source;
    {
        // The lock ends with this block, so other requests can change the table while the replicas
        // are made. `source` is a copy for that reason, and the rules run again before the commit.
        auto locked = found->lock();
        replicas::rules::against(*locked, update);
        group = group_of(*locked, update, state_.clock()->now());
        source = locked->description;
    }

    std::vector<SharedTable> made;
    std::vector<streams::StreamHandle> opened;
    try {
        for (const auto& action : update.replica_updates) {
            const auto* create = std::get_if<CreateReplica>(&action);
            // Updates and Deletes touch tables that already exist, so they wait until the commit
            // can no longer be refused.
            if (!create) continue;
            const Region target(create->member.region);
            replicas::ReplicaTablePlace place{target, state_.account(), state_.ids()->uuid(),
                                              state_.clock()->now(), std::nullopt};
            // KMS keys belong to a region, so the source's key ARN is not carried over; the key is
            // resolved in the target region from the one the entry names, if any.
            if (source.kms_key_arn) {
                SseSettings sse;
                sse.enabled = true;
                sse.kms_master_key_id = create->member.kms_key;
                place.kms_key_arn = tables::encryption(state_, target, sse);
            }
            auto description = replicas::replica_table(source, create->member, place);
            description.latest_stream = tables::new_stream(
                description.arn, true, stream_records::StreamViewType::NEW_AND_OLD_IMAGES, place.now);
            TableState state{description, {}, state_.footprint()};
            // Linked to the group before it is claimed, so whoever finds the table in the catalog
            // finds it as a member.
            state.replica.emplace(group, state_.replication());
            auto [taken, claimed] = state_.catalog()->claim(std::move(state));
            // The region already has a table of this name. This one was never claimed and is not
            // in `made`, so the handler below releases only the earlier ones.
            if (taken) throw messages::replicas::replica_table_exists(source.name, target.name());
            // Recorded before its stream is opened, so that a failure to open it still releases
            // the table.
            made.push_back(claimed);
            opened.push_back(state_.streams()->open(description, *description.latest_stream));
            claimed->lock()->stream = opened.back();
        }
    } catch (...) {
        // The replica tables made so far go again, their streams disabled and settled.
        release_replicas(made);
        throw;
    }

    TableDescription answer;
    {
        auto locked = found->lock();
        try {
            replicas::rules::against(*locked, update);
            // Catches a case the rules can miss: the table had no group at first, and another
            // request linked one and finished meanwhile. The table is ACTIVE again, but its group
            // is not the one the new replicas are linked to.
            if (locked->replica && locked->replica->group() != group)
                throw messages::table_in_use(source.name, messages::TableStatus::UPDATING);
        } catch (const AwsError&) {
            release_replicas(made);
            throw;
        }
        // Reached only after the second check, so a refused request never leaves the source linked
        // to a new group.
        if (!locked->replica) locked->replica.emplace(group, state_.replication());
        for (const auto& action : update.replica_updates) {
            std::visit(
                [&](const auto& entry) {
                    using Entry = std::decay_t<decltype(entry)>;
                    if constexpr (std::is_same_v<Entry, DeleteReplica>) {
                        // Relies on `against`, which refuses an Update or Delete for a region that
                        // is not a member. The member stays in the group as DELETING until its
                        // table is gone.
                        auto old = *group->replica(Region(entry.region));
                        old.status = TableStatus::DELETING;
                        group->put(std::move(old));
                    } else {
                        // An Update starts from the member as it is and a Create from an empty
                        // description, so below a setting the entry omits keeps its old value in
                        // the first case and stays unset in the second.
                        const ReplicaMember& given = entry.member;
                        ReplicaDescription next;
                        if constexpr (std::is_same_v<Entry, UpdateReplica>) {
                            next = *group->replica(Region(given.region));
                            next.status = TableStatus::UPDATING;
                        } else {
                            next.status = TableStatus::CREATING;
                        }
                        // Written out because the given value and the kept one have different
                        // types, which `chosen` does not allow. A member with an override of 10
                        // keeps it if the entry gives none.
                        next.provisioned_read_override =
                            given.provisioned_read_override
                                ? std::optional<std::uint64_t>(*given.provisioned_read_override)
                                : next.provisioned_read_override;
                        next.on_demand_read_override =
                            chosen(given.on_demand_read_override, next.on_demand_read_override);
                        next.kms_key = chosen(given.kms_key, next.kms_key);
                        next.table_class_override =
                            chosen(given.table_class_override, next.table_class_override);
                        next.region = Region(given.region);
                        group->put(std::move(next));
                    }
                },
                action);
        }
        // Makes `against` refuse further replica updates until the table is activated again. The
        // answer is taken under the same lock, so it shows this status.
        locked->description.status = TableStatus::UPDATING;
        answer = locked->described();
    }
    tables::activate_later(state_, found, TableStatus::UPDATING);
    tables::settle_streams_later(state_, std::move(opened));
    // The members were put into the group as CREATING above, which the backfill needs in order to
    // activate them.
    for (const auto& replica : made) backfill_later(replica->read()->description.region, group);

    for (const auto& action : update.replica_updates) {
        if (std::holds_alternative<CreateReplica>(action)) continue;
        if (const auto* entry = std::get_if<UpdateReplica>(&action)) {
            override_later(entry->member, group);
            continue;
        }
        const Region target(std::get<DeleteReplica>(action).region);
        auto replica = state_.catalog()->find(target, group->table());
        // With no table left in the region there is nothing to retire, so the member goes at once.
        if (!replica) {
            group->remove(target);
            continue;
        }
        std::optional<TableDescription> retired;
        {
            auto locked = replica->lock();
            // The name may by now belong to a table of another group or of none. Such a table is
            // left alone, and only the member is removed.
            if (locked->replica && locked->replica->group() == group) {
                retired = tables::retire(state_, *locked);
                // It stops sending and taking replicated writes.
                locked->replica.reset();
            }
        }
        if (!retired) {
            group->remove(target);
            continue;
        }
        // The member leaves the group after the table leaves the catalog. In the opposite order a
        // new Create could pass the rules and then find the name still taken.
        state_.background()->submit_correlated(
            [catalog = state_.catalog(), group, target, name = retired->name, id = retired->id] {
                catalog->remove(target, name, id);
                group->remove(target);
            });
    }
    return answer;
}

// Undoes the making of replica tables. Each stream handle is taken out under the table's lock and
// disabled after it is released; a table whose stream failed to open has no handle and is just
// removed from the catalog.
void Replicas::release_replicas(const std::vector<SharedTable>& tables) const {
    for (const auto& table : tables) {
        std::optional<streams::StreamHandle> handle;
        {
            auto locked = table->lock();
            handle = std::move(locked->stream);
            // A moved-from optional still counts as holding a value, so it has to be emptied
            // explicitly.
            locked->stream.reset();
        }
        if (handle) {
            handle->disable();
            tables::settle_streams_later(state_, {std::move(*handle)});
        }
        state_.catalog()->remove(table->read()->description.region, table->name(), table->id());
    }
}

// Fills a new replica from the other settled members and then activates it. The task holds the
// catalog weakly, so a waiting backfill doesn't keep it alive and ends without effect once it is
// gone.
void Replicas::backfill_later(const Region& region, SharedGroup group) const {
    state_.background()->submit_correlated(
        [catalog = std::weak_ptr<const catalog::Catalog>(state_.catalog()), region, group] {
            std::vector<std::vector<replicas::replication::ReplicatedWrite>> sources;
            for (const auto& source : group->settled_others(region)) {
                const auto tables = catalog.lock();
                if (!tables) return;
                auto table = tables->find(source, group->table());
                if (!table) continue;
                auto reading = table->read();
                // A table that merely has the same name, without being linked to this group, must
                // not supply items. Sources are read one at a time, each released before the next.
                if (reading->replica && reading->replica->group() == group)
                    sources.push_back(table_state::replica_contents(*reading));
            }
            const auto tables = catalog.lock();
            if (!tables) return;
            auto replica = tables->find(region, group->table());
            if (!replica) return;
            // Folded before the replica is locked, so that its lock covers only the applying of
            // the result.
            const auto writes = replicas::fold_backfill(std::move(sources));
            {
                auto locked = replica->lock();
                // The replica may have been retired, or replaced by another table of that name,
                // while the sources were read. Then nothing is applied and the member's status is
                // left as it is.
                if (!locked->replica || locked->replica->group() != group ||
                    locked->description.status != TableStatus::CREATING)
                    return;
                // The backfill makes no stream records; the writes replicated meanwhile do.
                auto handle = std::move(locked->stream);
                locked->stream.reset();
                // The lock is held for the whole loop. No other write can reach the table while
                // its stream is detached, so none goes without its stream record.
                for (const auto& write : writes) table_state::apply_replicated(*locked, write);
                locked->stream = std::move(handle);
                locked->description = locked->description.activated(false);
            }
            // The table becomes ACTIVE first and its member after it, once the table's lock is
            // released.
            group->activate(region, TableStatus::CREATING);
        });
}

// Brings the replica's own table in line with the overrides already stored in the group. Settings
// the entry does not name stay as they are on the table.
void Replicas::override_later(const ReplicaMember& entry, SharedGroup group) const {
    state_.background()->submit_correlated([catalog = std::weak_ptr<const catalog::Catalog>(
                                                state_.catalog()),
                                            clock = state_.clock(), entry, group] {
        const Region region(entry.region);
        const auto tables = catalog.lock();
        // Null when the catalog is gone or the region has no such table. The overrides are then
        // skipped, but the member is still activated below; otherwise it would stay UPDATING and
        // refuse every later Update or Delete.
        auto replica = tables ? tables->find(region, group->table()) : nullptr;
        if (replica) {
            const auto now = clock->now();
            auto locked = replica->lock();
            auto& description = locked->description;
            if (locked->replica && locked->replica->group() == group) {
                const bool on_demand = description.billing_mode == BillingMode::PAY_PER_REQUEST;
                const auto& current = description.provisioned_throughput;
                // On-demand tables keep both capacities at 0. A PROVISIONED replica with 5 read
                // and 5 write units and a read override of 10 gets 10 and 5, as an entry can
                // override reads only.
                const std::uint64_t read =
                    on_demand ? 0
                    : entry.provisioned_read_override
                        ? static_cast<std::uint64_t>(*entry.provisioned_read_override)
                        : current.read_capacity_units;
                const std::uint64_t write = on_demand ? 0 : current.write_capacity_units;
                // `changed_to` is given the current time, so it is called only for a real
                // difference; repeating the same override is not a new throughput change.
                if (read != current.read_capacity_units || write != current.write_capacity_units)
                    description.provisioned_throughput = current.changed_to(read, write, now);
                if (entry.table_class_override) {
                    description.table_class = entry.table_class_override;
                    description.table_class_updated = now;
                }
                if (entry.on_demand_read_override) {
                    // The holder is made only if missing, so a limit already set in it for
                    // anything but reads is kept.
                    if (!description.on_demand_throughput)
                        description.on_demand_throughput.emplace();
                    description.on_demand_throughput->max_read_request_units =
                        entry.on_demand_read_override;
                }
            }
        }
        group->activate(region, TableStatus::UPDATING);
    });
}

}  // namespace quoravin::services::dynamodb
