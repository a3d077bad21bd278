// One DynamoDB table as the service keeps it in memory: its description and its tags, behind the
// table's own mutex ("dynamodb table state poisoned" in the lock order: after the catalog, before
// anything of the table itself). `Table` is shared by the catalog and by every operation that
// found it; a table removed from the catalog lives on until the last of them lets go.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "models/dynamodb/table.hpp"
#include "models/tag.hpp"

namespace quoravin::services::dynamodb::table_state {

using models::dynamodb::table::TableDescription;
using models::tag::Tag;

// What one table holds. Read and changed only under its Table's lock.
struct TableState {
    TableDescription description;
    // Unique keys, in order of first insertion.
    std::vector<Tag> tags;

    // The description as clients see it. A table outside any replica group has no replica
    // view, so this is the description itself.
    TableDescription described() const { return description; }
};

// A table state and the mutex that guards it. Safe to share between threads.
class Table {
  public:
    explicit Table(TableState state) : state_(std::move(state)) {}
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // The state under the table's lock, held while the handle lives.
    class Locked {
      public:
        explicit Locked(Table& table) : lock_(table.mutex_), state_(&table.state_) {}
        TableState* operator->() const { return state_; }
        TableState& operator*() const { return *state_; }

      private:
        std::unique_lock<std::mutex> lock_;
        TableState* state_;
    };

    Locked lock() { return Locked(*this); }

  private:
    std::mutex mutex_;
    TableState state_;
};

using SharedTable = std::shared_ptr<Table>;

}  // namespace quoravin::services::dynamodb::table_state
