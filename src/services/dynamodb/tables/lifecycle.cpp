// The table lookups and lifecycle steps that the components of the DynamoDB service share
// (tables/lifecycle.hpp): finding a request's table, activating and ending tables, settling
// their streams.
#include "services/dynamodb/tables/lifecycle.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "models/dynamodb/messages.hpp"
#include "models/kms/arns.hpp"
#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/journal/deleted_journals.hpp"
#include "services/dynamodb/streams/streams.hpp"
#include "services/dynamodb/vault/vault.hpp"

namespace quoravin::services::dynamodb {

namespace messages = models::dynamodb::messages;
using table_state::TableState;

namespace {

messages::TableStatus message_status(TableStatus status) {
    switch (status) {
        case TableStatus::CREATING:
            return messages::TableStatus::CREATING;
        case TableStatus::UPDATING:
            return messages::TableStatus::UPDATING;
        case TableStatus::DELETING:
            return messages::TableStatus::DELETING;
        case TableStatus::ACTIVE:
            return messages::TableStatus::ACTIVE;
    }
    return messages::TableStatus::ACTIVE;
}

}  // namespace

void tables::settle_streams_later(const DynamoDbComponents& ddb,
                                  std::vector<streams::StreamHandle> handles) {
    for (auto& handle : handles) {
        ddb.background()->submit_correlated([handle = std::move(handle)] { handle.settle(); });
    }
}

namespace tables {

AwsError in_use(const TableDescription& description) {
    return messages::table_in_use(description.name, message_status(description.status));
}

std::optional<stream_records::LatestStream> new_stream(
    std::string_view table_arn, bool enabled,
    std::optional<stream_records::StreamViewType> view_type, clock::WallTime created) {
    if (!enabled || !view_type) return std::nullopt;
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(created);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
    stream_records::LatestStream out;
    out.label = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}", seconds, (millis - seconds).count());
    out.arn = fmt::format("{}/stream/{}", table_arn, out.label);
    out.enabled = true;
    out.view_type = *view_type;
    return out;
}

}  // namespace tables

SharedTable tables::resolve(const DynamoDbComponents& ddb, const Region& region,
                            const TableRef& table) {
    const auto* arn = table.arn();
    SharedTable found;
    if (arn == nullptr || arn->region == region) found = ddb.catalog()->find(region, table.table());
    if (!found) throw messages::table_not_found(table.table());
    return found;
}

TableDescription tables::retire(const DynamoDbComponents& ddb, TableState& locked) {
    // The system backup's details are made first: a calendar overflow of its expiry then
    // refuses the deletion before anything changed.
    std::optional<backup_records::BackupDetails> system_backup;
    if (locked.journal) {
        system_backup = ddb.backups().new_backup(
            locked.description, locked.description.name + "$DeletedTableBackup",
            backup_records::BackupType::SYSTEM, backup_records::BackupStatus::AVAILABLE);
    }
    locked.description.status = TableStatus::DELETING;
    if (locked.journal) {
        // Lock order: the table, then the deleted list, then the journal; the vault last.
        auto closed = std::move(*locked.journal).close(locked.description);
        locked.journal.reset();
        ddb.deleted_journals()->add(journal::DeletedJournal{std::move(closed)});
        ddb.vault()->keep(vault::StoredBackup{std::move(*system_backup), locked.snapshot()});
    }
    // The retired destination stays with the table, so that it reads DISABLED while the table
    // is DELETING; nothing captures or settles it any more.
    if (locked.destinations) locked.destinations->retire();
    if (locked.stream) {
        auto handle = std::move(*locked.stream);
        locked.stream.reset();
        handle.disable();
        tables::settle_streams_later(ddb, {std::move(handle)});
    }
    return locked.description;
}

TableSet tables::resolved_tables(const DynamoDbComponents& ddb, const Region& region,
                                 const std::vector<const TableRef*>& refs) {
    TableSet out;
    for (const TableRef* ref : refs) {
        // Checked before the name, so another region's table never passes for this one's.
        if (const auto* arn = ref->arn(); arn != nullptr && arn->region.name() != region.name()) {
            throw messages::resource_not_found();
        }
        if (out.contains(ref->table())) continue;
        out.emplace(ref->table(), active_table(ddb, region, ref->table()));
    }
    return out;
}

void tables::activate_later(const DynamoDbComponents& ddb, SharedTable table,
                            TableStatus expected) {
    ddb.background()->submit_correlated([table = std::move(table), expected] {
        auto locked = table->lock();
        // A table deleted, or already activated, in the meantime stays as it is.
        if (locked->description.status != expected) return;
        locked->description = locked->description.activated(expected == TableStatus::UPDATING);
    });
}

SharedTable tables::active_table(const DynamoDbComponents& ddb, const Region& region,
                                 const TableName& name) {
    auto table = ddb.catalog()->find(region, name);
    if (table) {
        const auto status = table->read()->description.status;
        if (status == TableStatus::ACTIVE || status == TableStatus::UPDATING) return table;
    }
    throw messages::resource_not_found();
}

std::optional<std::string> tables::encryption(const DynamoDbComponents& ddb, const Region& region,
                                              const SseSettings& sse) {
    if (!sse.enabled) return std::nullopt;
    const auto key = sse.kms_master_key_id ? *sse.kms_master_key_id : ddb.ids()->uuid();
    if (key.starts_with("arn:")) return key;
    return models::kms::key_arn(region.name(), ddb.account(), key);
}

}  // namespace quoravin::services::dynamodb
