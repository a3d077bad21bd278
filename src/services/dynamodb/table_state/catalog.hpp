// The registry of every DynamoDB table of the installation, keyed by region and table name and
// ordered by their bytes, so one region's tables are contiguous and in name order. Its one mutex
// ("dynamodb catalog poisoned") is held only for the map itself, and comes before any table's
// lock. It holds at most a fixed number of tables per region. In memory only. Safe to share
// between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "models/dynamodb/names.hpp"
#include "models/region.hpp"
#include "services/dynamodb/table_state/landing.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::catalog {

using table_state::SharedTable;
using table_state::TableState;

class Catalog final : public replicas::replication::Landing {
  public:
    explicit Catalog(std::uint64_t max_tables = UINT64_MAX) : max_tables_(max_tables) {}

    // The table, or null.
    SharedTable find(const Region& region, const TableName& name) const;
    // Registers the state under its description's region and name: (false, the new table), or
    // (true, the table already registered there) leaving the offered state unused. A new name
    // in a region that holds the most tables allowed is "LimitExceededException".
    std::pair<bool, SharedTable> claim(TableState state);
    // As claim; a taken name is "ResourceInUseException" "Table already exists: {name}".
    SharedTable insert(TableState state);
    // The names of the region's tables, in ascending byte order.
    std::vector<TableName> names(const Region& region) const;
    // The region's tables, in ascending name order.
    std::vector<SharedTable> tables(const Region& region) const;
    // Removes the entry only while it still holds the table with `table_id`, so a late removal
    // never takes a table created again under the same name.
    void remove(const Region& region, const TableName& name, const std::string& table_id);

    // Lands a replicated write on the table of the group's name in `target` while that table is
    // linked to `group`, under the table's lock.
    void land(const Region& target, const replicas::group::SharedGroup& group,
              const replicas::replication::ReplicatedWrite& write) const override;

  private:
    using Key = std::pair<std::string, TableName>;

    // Calls visit(name, table) for the region's entries in order, under the catalog lock.
    template <class Visit>
    void each(const Region& region, Visit visit) const;

    const std::uint64_t max_tables_;
    mutable std::mutex mutex_;
    std::map<Key, SharedTable> tables_;
    // Tables per region name, kept with `tables_` so the limit costs no count.
    std::map<std::string, std::uint64_t, std::less<>> counts_;
};

}  // namespace quoravin::services::dynamodb::catalog
