/*
 * Picks the state's map for an EntryMap value; metric_work leaves the switch and shares the final
 * return, so that every path yields a reference.
 */
#include "services/logs/entry_maps.hpp"

namespace quoravin::services::logs {

models::logs::Entries& entries_of(LogsState& state, EntryMap map) {
    switch (map) {
        case EntryMap::query:
            return state.queries;
        case EntryMap::metric_filter:
            return state.metric_filters;
        case EntryMap::metric_minute:
            return state.metric_minutes;
        case EntryMap::metric_work:
            break;
    }
    return state.metric_work;
}

// The cast only reuses the switch above, which writes nothing.
const models::logs::Entries& entries_of(const LogsState& state, EntryMap map) {
    return entries_of(const_cast<LogsState&>(state), map);
}

}  // namespace quoravin::services::logs
