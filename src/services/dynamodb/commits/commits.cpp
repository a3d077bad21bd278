#include "services/dynamodb/commits/commits.hpp"

#include <map>

#include "models/error.hpp"

namespace quoravin::services::dynamodb::commits {

using table_state::KeyedWrite;
using table_state::TableState;

namespace {

const TableState& locked_state(const LockedTables& tables, const TableName& name) {
    auto found = tables.find(name);
    if (found == tables.end()) {
        throw AwsError::internal("dynamodb request names a table outside its locked set");
    }
    return *found->second;
}

}  // namespace

std::optional<std::pair<TableName, KeyValue>> overflowing(
    const LockedTables& tables, const std::vector<PlannedWrite>& writes,
    const models::dynamodb::DynamoDbLimits& limits) {
    std::map<TableName, std::vector<KeyedWrite>> groups;
    for (const auto& write : writes) {
        locked_state(tables, write.table);
        groups[write.table].emplace_back(write.key, write.item);
    }
    for (const auto& [table, group] : groups) {
        if (auto partition = locked_state(tables, table).overflowing(group, limits)) {
            return std::make_pair(table, std::move(*partition));
        }
    }
    return std::nullopt;
}

std::vector<std::pair<TableName, std::vector<ItemCollectionMetrics>>> metrics(
    const LockedTables& tables, const std::vector<CommittedWrite>& writes, bool asked) {
    if (!asked) return {};
    std::map<TableName, std::vector<ItemCollectionMetrics>> per_table;
    for (const auto& write : writes) {
        if (auto found = locked_state(tables, write.table).collection_metrics(write.change.key)) {
            per_table[write.table].push_back(std::move(*found));
        }
    }
    return {std::make_move_iterator(per_table.begin()), std::make_move_iterator(per_table.end())};
}

std::vector<ReportedCapacity> per_table(ReturnCapacity choice,
                                        const std::vector<ConsumedCapacity>& consumed) {
    if (choice == ReturnCapacity::NONE) return {};
    std::map<TableName, ConsumedCapacity> merged;
    for (const auto& record : consumed) {
        auto [found, fresh] = merged.try_emplace(record.table, record);
        if (!fresh) found->second = found->second.merged(record);
    }
    std::vector<ReportedCapacity> out;
    out.reserve(merged.size());
    for (auto& [table, record] : merged) out.push_back(ReportedCapacity{std::move(record), choice});
    return out;
}

}  // namespace quoravin::services::dynamodb::commits
