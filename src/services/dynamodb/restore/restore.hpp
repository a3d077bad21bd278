// The report of a restore whose target name is held. Free function; safe from any thread.
#pragma once

#include "models/error.hpp"
#include "services/dynamodb/table_state/table_state.hpp"

namespace quoravin::services::dynamodb::restore {

// Under the holder's lock: "TableAlreadyExistsException" for an ACTIVE or UPDATING holder,
// "TableInUseException" ("… either being created or deleted.") otherwise.
AwsError taken(const table_state::SharedTable& holder);

}  // namespace quoravin::services::dynamodb::restore
