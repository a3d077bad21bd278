// The table lifecycle of the DynamoDB tables component: CreateTable, DescribeTable, ListTables and
// DeleteTable, with the helpers that build and end a table.
#include <algorithm>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/messages/replicas.hpp"
#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/pitr/deleted_journals.hpp"
#include "services/dynamodb/policies/policies.hpp"
#include "services/dynamodb/streams/streams.hpp"
#include "services/dynamodb/table_rules/table_rules.hpp"
#include "services/dynamodb/tables/component.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/tables/settings.hpp"
#include "services/dynamodb/tags/tags.hpp"
#include "services/dynamodb/vault/vault.hpp"

namespace quoravin::services::dynamodb {

namespace messages = models::dynamodb::messages;
using models::dynamodb::table::BillingMode;
using table_state::TableState;

namespace {

constexpr std::int64_t default_page = 100;

messages::TableStatus message_status(TableStatus status) {
    switch (status) {
        case TableStatus::CREATING: return messages::TableStatus::CREATING;
        case TableStatus::UPDATING: return messages::TableStatus::UPDATING;
        case TableStatus::DELETING: return messages::TableStatus::DELETING;
        case TableStatus::ACTIVE: return messages::TableStatus::ACTIVE;
    }
    return messages::TableStatus::ACTIVE;
}

}  // namespace

TableDescription Tables::create_table(const Region& region, const NewTable& table) {
    const auto validated = table_rules::creation(table);
    tags::allowed({}, table.tags);
    std::shared_ptr<const policies::StoredPolicy> policy;
    if (table.resource_policy) policy = ddb_.settings().new_policy(*table.resource_policy);
    auto description = new_description(region, table, validated.key_schema, validated.index_specs);
    TableState state{description, table.tags, ddb_.footprint()};
    state.policy = std::move(policy);
    auto registered = ddb_.catalog()->insert(std::move(state));
    // The table takes no write before it is ACTIVE, so its handle is in place before the first.
    std::vector<streams::StreamHandle> opened;
    if (description.latest_stream) {
        opened.push_back(ddb_.streams()->open(description, *description.latest_stream));
        registered->lock()->stream = opened.back();
    }
    tables::activate_later(ddb_, std::move(registered), TableStatus::CREATING);
    tables::settle_streams_later(ddb_, std::move(opened));
    return description;
}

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

TableDescription Tables::new_description(const Region& region, const NewTable& table,
                                         const KeySchema& key_schema,
                                         const std::vector<index_rules::IndexSpec>& specs) const {
    TableDescription out;
    out.name = table.name;
    out.arn =
        fmt::format("arn:aws:dynamodb:{}:{}:table/{}", region.name(), ddb_.account(), table.name);
    out.id = ddb_.ids()->uuid();
    out.region = region;
    out.status = TableStatus::CREATING;
    out.created = ddb_.clock()->now();
    out.key_schema = key_schema;
    out.attribute_definitions = table.attribute_definitions;
    out.billing_mode = table.billing_mode.value_or(BillingMode::PROVISIONED);
    if (out.billing_mode == BillingMode::PAY_PER_REQUEST) {
        out.last_update_to_pay_per_request = out.created;
    }
    if (table.provisioned_throughput) {
        out.provisioned_throughput.read_capacity_units =
            static_cast<std::uint64_t>(table.provisioned_throughput->read_capacity_units);
        out.provisioned_throughput.write_capacity_units =
            static_cast<std::uint64_t>(table.provisioned_throughput->write_capacity_units);
    }
    out.on_demand_throughput = table.on_demand_throughput;
    for (const auto& spec : specs) {
        out.indexes.push_back(spec.described(out.arn, TableStatus::CREATING));
    }
    if (table.sse) out.kms_key_arn = encryption(region, *table.sse);
    out.table_class = table.table_class;
    out.deletion_protection = table.deletion_protection.value_or(false);
    out.vector_indexes = table.vector_indexes;
    if (table.stream) {
        out.latest_stream = tables::new_stream(out.arn, table.stream->enabled,
                                               table.stream->view_type, out.created);
    }
    return out;
}

std::optional<std::string> Tables::encryption(const Region& region,
                                              const SseSettings& sse) const {
    if (!sse.enabled) return std::nullopt;
    const auto key = sse.kms_master_key_id ? *sse.kms_master_key_id : ddb_.ids()->uuid();
    if (key.starts_with("arn:")) return key;
    return fmt::format("arn:aws:kms:{}:{}:key/{}", region.name(), ddb_.account(), key);
}

SharedTable tables::resolve(const DynamoDbComponents& ddb, const Region& region,
                            const TableRef& table) {
    const auto* arn = table.arn();
    SharedTable found;
    if (arn == nullptr || arn->region == region) found = ddb.catalog()->find(region, table.table());
    if (!found) throw messages::table_not_found(table.table());
    return found;
}

TableDescription Tables::describe_table(const Region& region, const TableRef& table) {
    auto found = tables::resolve(ddb_, region, table);
    return found->read()->described();
}

tables::TableNamePage Tables::list_tables(const Region& region,
                                          const std::optional<TableName>& exclusive_start,
                                          std::optional<std::int64_t> limit) const {
    auto names = ddb_.catalog()->names(region);
    auto first = names.begin();
    if (exclusive_start) first = std::upper_bound(names.begin(), names.end(), *exclusive_start);
    const auto remaining = static_cast<std::int64_t>(names.end() - first);
    const auto size = std::min(remaining, std::max<std::int64_t>(limit.value_or(default_page), 0));
    tables::TableNamePage page;
    page.names.assign(first, first + size);
    if (remaining > size && !page.names.empty()) page.last_evaluated = page.names.back();
    return page;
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

TableDescription Tables::delete_table(const Region& region, const TableRef& table) {
    auto found = tables::resolve(ddb_, region, table);
    TableDescription retired;
    {
        auto locked = found->lock();
        const auto& description = locked->description;
        if (description.status != TableStatus::ACTIVE) {
            throw tables::in_use(description);
        }
        if (description.deletion_protection) throw messages::deletion_protected();
        if (locked->replica) {
            const auto& group = *locked->replica->group();
            if (group.version() == replicas::group::GroupVersion::V2017_11_29 ||
                group.has_others(description.region))
                throw messages::replicas::replicated_table_delete(description.name);
        }
        retired = tables::retire(ddb_, *locked);
    }
    ddb_.background()->submit_correlated([catalog = ddb_.catalog(), region, name = retired.name,
                                          id = retired.id] { catalog->remove(region, name, id); });
    return retired;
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

}  // namespace quoravin::services::dynamodb
