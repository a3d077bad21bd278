// DueIndex: when the Logs book's state next has something to expire, so that each call finds it
// without a scan: the instant each group's oldest event passes its retention, and the creation
// time of each stored query. Part of one Book, kept in step with each refresh under the state
// lock; read under that lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quoravin::services::logs {

class DueIndex {
  public:
    // (region, name) of a group.
    using Key = std::pair<std::string, std::string>;

    // The groups whose oldest event is due to expire at `now`, in the order they fall due.
    std::vector<Key> due_groups(std::int64_t now) const;
    // Whether a query has passed `lifetime_ms` since its creation at `now`.
    bool queries_due(std::int64_t now, std::int64_t lifetime_ms) const;

    // Sets the instant the group's oldest event falls due (none: nothing of it expires).
    void set_group(const Key& key, std::optional<std::int64_t> due);
    // Sets the query's creation time (none: the query is gone).
    void set_query(const std::string& id, std::optional<std::int64_t> created);

  private:
    std::set<std::pair<std::int64_t, Key>> due_;
    std::map<Key, std::int64_t> due_of_;
    std::map<std::string, std::int64_t> query_created_;
    std::set<std::pair<std::int64_t, std::string>> queries_by_created_;
};

}  // namespace quoravin::services::logs
