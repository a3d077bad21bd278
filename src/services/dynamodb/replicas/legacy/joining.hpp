// The rules under which a table joins a global table of version 2017.11.29, and its leaving:
// what a table must be under its lock to join, the key schema every member shares, and the
// removal of a member's link, and the steps of the global table operations that find and link
// the joining tables. Free functions; the table functions run under the caller's table lock
// (joinability) or take it themselves (joinable, attach, detach). Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "models/dynamodb/key.hpp"
#include "models/region.hpp"
#include "services/dynamodb/table_state/group.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb {
class DynamoDbComponents;
}

namespace quoravin::services::dynamodb::replicas::legacy {

// A table found joinable: its region, the shared table and a copy of its key schema.
struct Joining {
    Region region;
    table_state::SharedTable table;
    KeySchema key_schema;
};

// Under the table's lock, in order: ACTIVE, not linked to any group, a NEW_AND_OLD_IMAGES stream
// enabled, no items. The first failure is thrown.
void check_joinable(const table_state::TableState& table, const std::string& name,
                    const Region& region);
// Each joining table's key schema against `reference`: the first that differs is
// "… does not have the key schema of the global table" naming its region.
void same_schema(const std::string& name, const std::vector<Joining>& joining,
                 const KeySchema& reference);
// The table of that name in `region` when it may join a global table, else the first
// refusal: region served, table found, then the table rules under its lock.
Joining joinable(const DynamoDbComponents& ddb, const std::string& name, const Region& region);
// Links every joining table to `group`, under all their locks at once (taken in ascending
// region order) after checking each again: a write, a stream change or another group may
// have come since `joinable`. A refusal links none, takes back the group's claim when
// `claimed`, and is thrown.
void attach(const DynamoDbComponents& ddb, const std::vector<Joining>& joining,
            const group::SharedGroup& group, bool claimed);
// Removes the table's replica link when it points to `group`.
void detach(const group::SharedGroup& group, const table_state::SharedTable& table);

}  // namespace quoravin::services::dynamodb::replicas::legacy
