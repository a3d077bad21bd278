// The scope of an export request: full at one instant, or incremental over a period with a view
// type, checked against the table's recovery window. Stateless functions, safe from any thread.
#pragma once

#include "models/dynamodb/exports.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::exports::scope {

// The periods an incremental export may cover, both bounds included.
inline constexpr std::chrono::seconds shortest_period{900};
inline constexpr std::chrono::seconds longest_period{86400};

// The request's scope, defaulting its times to `now`; a "ValidationException" for a request
// that mixes full and incremental members or whose period is out of bounds.
ExportScope requested(const ExportRequest& request, Instant now);
// Throws "InvalidExportTimeException" when an instant of the scope lies before `earliest` or
// after `latest`; instants on a bound pass.
void within(const ExportScope& scope, Instant earliest, Instant latest);

}  // namespace quoravin::services::dynamodb::exports::scope
