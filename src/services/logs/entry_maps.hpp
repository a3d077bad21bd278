// The keyed maps of the Logs state beside its groups and policies (queries, metric filters, metric
// minutes and metric work), each written one entry at a time. Functions over a state the caller
// owns; safe from any thread as that state is.
#pragma once

#include "models/logs/records.hpp"

namespace quoravin::services::logs {

using models::logs::LogsState;

enum class EntryMap { query, metric_filter, metric_minute, metric_work };
inline constexpr EntryMap entry_maps[] = {EntryMap::query, EntryMap::metric_filter,
                                          EntryMap::metric_minute, EntryMap::metric_work};
models::logs::Entries& entries_of(LogsState& state, EntryMap map);
const models::logs::Entries& entries_of(const LogsState& state, EntryMap map);

}  // namespace quoravin::services::logs
