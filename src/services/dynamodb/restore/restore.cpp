// Restores of the DynamoDB backups and jobs components: a new table from a backup's or a point in
// time's description and items, filled by a background task.
#include "services/dynamodb/restore/restore.hpp"

#include "models/dynamodb/arns.hpp"
#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/messages/backups.hpp"
#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/exports/component.hpp"
#include "services/dynamodb/restore_rules/restore_rules.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/table_rules/table_rules.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/tags/tags.hpp"
#include "services/dynamodb/validation/validation.hpp"
#include "services/dynamodb/vault/vault.hpp"

namespace quoravin::services::dynamodb {

namespace messages = models::dynamodb::messages;
namespace restore_errors = models::dynamodb::messages::backups;

// The status is copied out in one statement, so whatever read() returned is released before the
// error is built. Both the early name check and a lost claim report through here and so give the
// same errors.
AwsError restore::taken(const table_state::SharedTable& holder) {
    const auto status = holder->read()->description.status;
    if (status == TableStatus::ACTIVE || status == TableStatus::UPDATING) {
        return restore_errors::table_already_exists(holder->name());
    }
    return restore_errors::target_in_use();
}

TableDescription Backups::restore_table_from_backup(const Region& region,
                                                    const backup_records::BackupRestore& request) {
    // An early answer for a held name, given before the backup is looked up. It does not reserve
    // the name: another request can still take it before the claim in restore_table, which
    // decides.
    if (auto holder = state_.catalog()->find(region, request.target_table_name)) {
        throw restore::taken(holder);
    }
    auto backup = state_.vault()->find(region, request.backup_arn, state_.clock()->now());
    if (backup.details.status != backup_records::BackupStatus::AVAILABLE) {
        throw restore_errors::backup_in_use();
    }
    // A reference into the backup's snapshot, so `backup` has to stay alive until restore_table
    // returns.
    const auto& source = backup.snapshot->description;
    // The closing true marks the restore as in progress; restore::fill clears the mark when the
    // items are in.
    backup_records::RestoreSummary summary{source.arn, backup.details.arn, backup.details.created,
                                           true};
    return restore_table(region, request.target_table_name, source, request.overrides,
                         std::move(summary), backup.snapshot->items);
}

// Builds the identity and description, reserves the space, claims the name and only then queues
// the fill. The caller gets the description as it was at the claim, with status CREATING, whatever
// the fill does afterwards.
TableDescription Backups::restore_table(const Region& region, const TableName& target,
                                        const TableDescription& source,
                                        const backup_records::RestoreOverrides& overrides,
                                        backup_records::RestoreSummary summary,
                                        storage::Storage items) {
    restore_rules::Identity identity;
    // Encryption settings in the overrides decide the key; without them the new table takes over
    // the source's key.
    identity.kms_key_arn = overrides.sse_settings
                               ? tables::encryption(state_, region, *overrides.sse_settings)
                               : source.kms_key_arn;
    identity.name = target;
    identity.arn = models::dynamodb::table_arn(region.name(), state_.account(), target);
    identity.id = state_.ids()->uuid();
    identity.region = region;
    identity.created = state_.clock()->now();
    auto description = restore_rules::restored(source, overrides, identity, std::move(summary));
    table_state::TableState state{description, {}, state_.footprint()};
    // The items and their index entries (as large as the source's indexes of the same names)
    // are taken of the footprint now; the fill holds what they turn out to be.
    std::uint64_t bytes = items.size_bytes();
    // With 1000 bytes of items and source indexes ByYear of 300 and ByLabel of 200, a restore that
    // keeps only ByYear reserves 1300.
    for (const auto& index : description.indexes) {
        for (const auto& kept : source.indexes) {
            if (kept.name == index.name) bytes += kept.size_bytes;
        }
    }
    // Reserved before the claim, so a restore that does not fit throws without having taken the
    // name.
    if (!state.reserve(bytes))
        throw messages::storage_limit_exceeded(state_.footprint()->max_bytes());
    // When `held` is true, `table` is the one already under that name, and its status picks the
    // error. Nothing has been queued by then.
    auto [held, table] = state_.catalog()->claim(std::move(state));
    if (held) throw restore::taken(table);
    restore::fill_later(state_, std::move(table), std::move(items));
    return description;
}

// The commit comes last, so a throw from the key check or from admit leaves this item out of the
// scratch table.
void restore::stage(const DynamoDbLimits& limits, table_state::TableState& scratch,
                    const Item& item) {
    const auto key = validation::stored_item(scratch.description.key_schema, item, limits);
    auto stored = models::dynamodb::StoredItem::make(item);
    scratch.admit(key, stored, limits);
    scratch.commit(key, std::move(stored), models::dynamodb::ttl::WriteOrigin::User);
}

// Stages the items in a scratch table first, which settles which are refused and how much space
// the rest need before the real table is inserted. Only an AwsError counts as a refused item;
// another exception ends the call with nothing inserted.
Jobs::TableWithItems Jobs::create_table_with_items(const Region& region, const NewTable& table,
                                                   const std::vector<Item>& items) {
    const auto validated = table_rules::creation(table);
    tags::allowed({}, table.tags);
    auto description =
        state_.tables().new_description(region, table, validated.key_schema, validated.index_specs);
    // Built without the service's footprint, unlike `state` below, which makes the reservation.
    table_state::TableState scratch{description};
    TableWithItems out;
    for (const auto& item : items) {
        try {
            restore::stage(state_.limits(), scratch, item);
        } catch (const AwsError&) {
            // A refused item is only counted.
            ++out.rejected;
        }
    }
    // Counts input items, not stored ones: 10 items with 2 refused give 8, even if two of the 8
    // share a key.
    out.admitted = items.size() - out.rejected;
    table_state::TableState state{description, table.tags, state_.footprint()};
    // The fill will hold exactly what the scratch table holds.
    if (!state.reserve(scratch.charge().held())) {
        throw messages::storage_limit_exceeded(state_.footprint()->max_bytes());
    }
    // The table goes into the catalog without its items, which follow in the background task.
    auto inserted = state_.catalog()->insert(std::move(state));
    restore::fill_later(state_, std::move(inserted), scratch.storage());
    out.description = std::move(description);
    return out;
}

void restore::fill_later(const DynamoDbComponents& ddb, SharedTable table, storage::Storage items) {
    // The task owns its table handle and the items, so the caller may return before it runs. The
    // lambda is mutable because it moves the items out when it runs, and so it can do its work
    // only once.
    ddb.background()->submit_correlated(
        [table = std::move(table), items = std::move(items)]() mutable {
            restore::fill(table, std::move(items));
        });
}

// One lock covers the status check, the items and the activation, so whoever takes the lock next
// does not find an ACTIVE table still waiting for its items.
void restore::fill(const SharedTable& table, storage::Storage items) {
    auto locked = table->lock();
    // A table that left CREATING by another road keeps its description and gets no items.
    if (locked->description.status != TableStatus::CREATING) return;
    locked->restore_items(std::move(items));
    // A description without a restore summary skips this. It comes before the activation because
    // the activated description is made from the current one.
    if (auto& summary = locked->description.restore_summary) summary->in_progress = false;
    locked->description = locked->description.activated(false);
}

}  // namespace quoravin::services::dynamodb
