// The description of a table state with the replica view of its global table.
#include "services/dynamodb/table_state/table_state.hpp"

namespace quoravin::services::dynamodb::table_state {

TableDescription TableState::described() const {
    if (!replica) return description;
    TableDescription out = description;
    out.replicas = replica->group()->view(description.region);
    return out;
}

}  // namespace quoravin::services::dynamodb::table_state
