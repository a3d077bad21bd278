/*
 * Turns an export request into a full or incremental scope, and separately holds a scope's
 * instants to a time window. The first step looks only at the request and the given current time,
 * the second only at the scope and the given bounds. Both refuse by throwing, so a scope that is
 * returned has a consistent shape and, when incremental, a period within bounds.
 */
#include "services/dynamodb/exports/scope.hpp"

#include "models/dynamodb/messages/exports.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::exports::scope {

namespace messages = models::dynamodb::messages::exports;

ExportScope requested(const ExportRequest& request, Instant now) {
    // A request without an export type counts as full, so an incremental part alone does not
    // select an incremental export.
    if (!request.export_type || *request.export_type == ExportType::FULL_EXPORT) {
        if (request.incremental) throw messages::invalid_scope(messages::incremental_with_full);
        return FullScope{request.export_time.value_or(now)};
    }
    if (request.export_time) throw messages::invalid_scope(messages::export_time_with_incremental);
    if (!request.incremental || !request.incremental->export_from_time)
        throw messages::invalid_scope(messages::incremental_without_from);
    IncrementalScope scope;
    scope.from_time = *request.incremental->export_from_time;
    scope.to_time = request.incremental->export_to_time.value_or(now);
    // The difference is signed: a start one second after the end gives -1 s, which is below the
    // shortest period and is refused by the same test.
    const auto period = scope.to_time - scope.from_time;
    if (period < shortest_period || period > longest_period)
        throw messages::invalid_scope(messages::incremental_period);
    scope.view_type = request.incremental->export_view_type.value_or(ExportViewType::NEW_AND_OLD_IMAGES);
    return scope;
}

void within(const ExportScope& scope, Instant earliest, Instant latest) {
    const auto check = [&](Instant instant) {
        if (instant < earliest || instant > latest) throw messages::invalid_export_time();
    };
    // The early return leaves only the incremental alternative for the std::get below.
    if (const auto* full = std::get_if<FullScope>(&scope)) {
        check(full->export_time);
        return;
    }
    const auto& incremental = std::get<IncrementalScope>(scope);
    check(incremental.from_time);
    check(incremental.to_time);
}

}  // namespace quoravin::services::dynamodb::exports::scope
