// The table lifecycle of the DynamoDB tables component: CreateTable, DescribeTable, ListTables and
// DeleteTable, with the helpers that build and end a table.
#include <fmt/format.h>

#include <algorithm>

#include "models/dynamodb/arns.hpp"
#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/messages/replicas.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/policies/policies.hpp"
#include "services/dynamodb/streams/streams.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/table_rules/table_rules.hpp"
#include "services/dynamodb/table_settings/settings.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/tags/tags.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb {

namespace messages = models::dynamodb::messages;
using table_state::TableState;

namespace {

// Page size for a call that gives no limit.
constexpr std::int64_t default_page = 100;

}  // namespace

// Validation, the tag check and the policy parse come before the insert, so a request refused by
// them leaves no table and queues no work. The answer is the local description made before
// registration, so it reads CREATING however soon the background work runs.
TableDescription Tables::create_table(const Region& region, const NewTable& table) {
    const auto validated = table_rules::creation(table);
    tags::allowed({}, table.tags);
    std::shared_ptr<const policies::StoredPolicy> policy;
    if (table.resource_policy) policy = state_.settings().new_policy(*table.resource_policy);
    auto description = new_description(region, table, validated.key_schema, validated.index_specs);
    TableState state{description, table.tags, state_.footprint()};
    state.policy = std::move(policy);
    auto registered = state_.catalog()->insert(std::move(state));
    // The table takes no write before it is ACTIVE, so its handle is in place before the first.
    std::vector<streams::StreamHandle> opened;
    // Opened after the insert, so an insert that throws leaves no open stream behind. The table
    // and the list get the same handle; the list goes on to the deferred settling.
    if (description.latest_stream) {
        opened.push_back(state_.streams()->open(description, *description.latest_stream));
        registered->lock()->stream = opened.back();
    }
    // The shared table is moved away here, so later lines must not use it.
    tables::activate_later(state_, std::move(registered), TableStatus::CREATING);
    tables::settle_streams_later(state_, std::move(opened));
    return description;
}

TableDescription Tables::new_description(const Region& region, const NewTable& table,
                                         const KeySchema& key_schema,
                                         const std::vector<index_rules::IndexSpec>& specs) const {
    TableDescription out;
    out.name = table.name;
    out.arn = models::dynamodb::table_arn(region.name(), state_.account(), table.name);
    // Drawn before the encryption step, which draws an id of its own when no key is named.
    // Swapping the two would change which id the table gets from a sequential source.
    out.id = state_.ids()->uuid();
    out.region = region;
    out.status = TableStatus::CREATING;
    out.created = state_.clock()->now();
    out.key_schema = key_schema;
    out.attribute_definitions = table.attribute_definitions;
    out.billing_mode = table.billing_mode.value_or(BillingMode::PROVISIONED);
    if (out.billing_mode == BillingMode::PAY_PER_REQUEST) {
        out.last_update_to_pay_per_request = out.created;
    }
    // The request holds signed units and the description unsigned ones. A negative number would
    // wrap to a huge one in the cast, so the values must be in range on arrival.
    if (table.provisioned_throughput) {
        out.provisioned_throughput.read_capacity_units =
            static_cast<std::uint64_t>(table.provisioned_throughput->read_capacity_units);
        out.provisioned_throughput.write_capacity_units =
            static_cast<std::uint64_t>(table.provisioned_throughput->write_capacity_units);
    }
    out.on_demand_throughput = table.on_demand_throughput;
    for (const auto& spec : specs) {
        // Index ARNs extend the table's, so out.arn must be set by now: ByAlbum on Music ends in
        // table/Music/index/ByAlbum.
        out.indexes.push_back(spec.described(out.arn, TableStatus::CREATING));
    }
    if (table.sse) out.kms_key_arn = tables::encryption(state_, region, *table.sse);
    out.table_class = table.table_class;
    out.deletion_protection = table.deletion_protection.value_or(false);
    out.vector_indexes = table.vector_indexes;
    if (table.stream) {
        out.latest_stream = tables::new_stream(out.arn, table.stream->enabled,
                                               table.stream->view_type, out.created);
    }
    return out;
}

TableDescription Tables::describe_table(const Region& region, const TableRef& table) {
    auto found = tables::resolve(state_, region, table);
    return found->read()->described();
}

tables::TableNamePage Tables::list_tables(const Region& region,
                                          const std::optional<TableName>& exclusive_start,
                                          std::optional<std::int64_t> limit) const {
    auto names = state_.catalog()->names(region);
    auto first = names.begin();
    // Needs names in sorted order. It finds the first name greater than the start, so the start
    // need not exist: with Alpha and Beta stored, a start of B gives Beta.
    if (exclusive_start) first = std::upper_bound(names.begin(), names.end(), *exclusive_start);
    const auto remaining = static_cast<std::int64_t>(names.end() - first);
    // A negative limit counts as zero, and the size never exceeds what remains, so first + size
    // stays within the list. With five names, a start at the second and a limit of 2, three remain
    // and two are returned.
    const auto size = std::min(remaining, std::max<std::int64_t>(limit.value_or(default_page), 0));
    tables::TableNamePage page;
    page.names.assign(first, first + size);
    // Set only when names are left over. The empty check guards back(), which is undefined on an
    // empty vector, as with a limit of zero.
    if (remaining > size && !page.names.empty()) page.last_evaluated = page.names.back();
    return page;
}

TableDescription Tables::delete_table(const Region& region, const TableRef& table) {
    auto found = tables::resolve(state_, region, table);
    TableDescription retired;
    {
        auto locked = found->lock();
        const auto& description = locked->description;
        // Status is tested before protection, so a protected table that is still being created is
        // reported as in use.
        if (description.status != TableStatus::ACTIVE) {
            throw tables::in_use(description);
        }
        if (description.deletion_protection) throw messages::deletion_protected();
        if (locked->replica) {
            const auto& group = *locked->replica->group();
            // A group of this version refuses the delete even when no other replica is left; a
            // group of another version refuses it only while it has others.
            if (group.version() == replicas::group::GroupVersion::V2017_11_29 ||
                group.has_others(description.region))
                throw messages::replicas::replicated_table_delete(description.name);
        }
        // Runs under the same lock as the checks, so no other call can change the table between
        // them. A refusal throws before this and leaves the state as it was.
        retired = tables::retire(state_, *locked);
    }
    // The task outlives this call, so it captures by value. It passes the id with the name so that
    // a newer table under the same name survives a late removal.
    state_.background()->submit_correlated(
        [catalog = state_.catalog(), region, name = retired.name, id = retired.id] {
            catalog->remove(region, name, id);
        });
    return retired;
}

}  // namespace quoravin::services::dynamodb
