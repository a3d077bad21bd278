// GlobalTables: the registry of the global tables of version 2017.11.29 by name, one per DynamoDB
// service object, in memory only. Each name maps to the shared replica group of that global
// table. Safe to share between threads: its one mutex is held only inside each method, never
// while another lock is taken.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "services/dynamodb/table_state/group.hpp"

namespace quoravin::services::dynamodb::replicas::legacy {

class GlobalTables {
  public:
    // Every group, in ascending byte order of the names.
    std::vector<group::SharedGroup> all() const;
    // The group of that name, or null.
    group::SharedGroup find(const std::string& name) const;
    // Registers the group under its table name; a name already taken is
    // "GlobalTableAlreadyExistsException" "Global table with this name already exists".
    void claim(group::SharedGroup group);
    // Takes back a claim: removes the entry only while it still holds `group`.
    void release(const group::SharedGroup& group);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, group::SharedGroup> groups_;
};

}  // namespace quoravin::services::dynamodb::replicas::legacy
