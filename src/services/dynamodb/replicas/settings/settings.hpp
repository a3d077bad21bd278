// The change that UpdateGlobalTableSettings makes of one member table: the billing mode and the
// capacity the request gives that table, checked and applied as UpdateTable would. A pure
// function over values; safe from any thread.
#pragma once

#include "models/date_time.hpp"
#include "models/dynamodb/global_tables.hpp"
#include "models/dynamodb/table.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::replicas::settings {

// `table` as the request makes it at `now` (UPDATING when anything changes; an unchanged copy
// when nothing does), or the first refusal: not ACTIVE, capacity given for on-demand billing,
// a switch to PROVISIONED without both capacities, then the UpdateTable rules.
TableDescription settings_applied(const TableDescription& table,
                                  const GlobalSettingsUpdate& request, Instant now);

}  // namespace quoravin::services::dynamodb::replicas::settings
