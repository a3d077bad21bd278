// MappingCatalog: every event source mapping of the account, in memory only, with the read
// positions of stream shards and the claims that keep one poller per shard. Each mapping carries
// a generation that every accepted change raises; work started for an older generation is
// refused by `active`, `settle`, `claim`, `save` and `release`. Created by the mapping service
// and shared with its conveyors; every operation holds the one lock for its whole length and
// hands out copies. Safe to share between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/lambda_mapping.hpp"
#include "services/invocation/stream_source.hpp"

namespace quoravin::services::lambda::mappings::catalog {

using models::lambda_mapping::EventSourceMapping;
using models::lambda_mapping::StartingPosition;

struct Checkpoint {
    invocation::ShardPosition position = invocation::ShardPosition::trim_horizon();
    // The shard is closed and read to its end: never polled again.
    bool finished = false;
    bool operator==(const Checkpoint&) const = default;
};

// The identity of one shard poller.
struct ShardTask {
    std::string uuid;
    std::string shard_id;
    std::uint64_t generation = 0;
};

struct Entry {
    EventSourceMapping mapping;
    std::uint64_t generation = 0;
    std::map<std::string, Checkpoint> checkpoints;
    std::set<std::string> claimed;
    bool seeded = false;
};

class MappingCatalog {
  public:
    // Gives the new mapping from the current one, or throws its refusal.
    using Rule = std::function<EventSourceMapping(const EventSourceMapping&)>;

    MappingCatalog() = default;
    MappingCatalog(const MappingCatalog&) = delete;
    MappingCatalog& operator=(const MappingCatalog&) = delete;

    // Appends the mapping at generation 0. Throws `messages::mapping_exists` (409) when a mapping
    // holds the same event source and function ARN texts already (the region is not compared).
    void insert(EventSourceMapping mapping);
    // Throws "ResourceNotFoundException" (404) when no mapping has the UUID.
    EventSourceMapping get(std::string_view uuid) const;
    // In insertion order.
    std::vector<EventSourceMapping> all() const;
    // The mapping while it is Enabled at that generation; else nothing.
    std::optional<EventSourceMapping> active(std::string_view uuid,
                                             std::uint64_t generation) const;
    // Applies the rule to the current mapping, installs its result at the next generation and
    // drops every claim. Throws 404, or the rule's refusal with nothing changed.
    std::pair<EventSourceMapping, std::uint64_t> revise(std::string_view uuid, const Rule& rule);
    // The end of a transition at that generation: a Deleting mapping goes (nothing returned);
    // any other turns Enabled or Disabled by its flag and is returned. A stale generation or a
    // missing mapping changes nothing.
    std::optional<EventSourceMapping> settle(std::string_view uuid, std::uint64_t generation);
    // Lambda's own disabling of a mapping Enabled at that generation: its flag turns off, it
    // turns Disabled at the next generation (so that its loops end) with `reason` as its
    // StateTransitionReason and "PROBLEM: {reason}" as its LastProcessingResult, modified `now`.
    // False, with nothing changed, when it is not Enabled at that generation.
    bool disable(std::string_view uuid, std::uint64_t generation, const std::string& reason,
                 models::lambda_mapping::Instant now);
    // Sets LastProcessingResult; nothing without a mapping.
    void note(std::string_view uuid, std::string_view text);
    // The first discovery's checkpoints: one LATEST per listed shard under LATEST (finished when
    // closed), none otherwise. Once per mapping.
    void seed(std::string_view uuid, const std::vector<invocation::SourceShard>& shards,
              StartingPosition position);
    // Empty without a mapping.
    std::map<std::string, Checkpoint> checkpoints(std::string_view uuid) const;
    // The shard's checkpoint whatever the generation; TRIM_HORIZON, not finished, when none.
    Checkpoint checkpoint(const ShardTask& task) const;
    // Stored only while the task's generation is current.
    void save(const ShardTask& task, Checkpoint checkpoint);
    // True when the mapping is Enabled at the task's generation, the shard is not finished and
    // no other poller holds it.
    bool claim(const ShardTask& task);
    void release(const ShardTask& task);

    // The revise rule of a delete: Enabled or Disabled turn Deleting ("User action"); any other
    // state is refused with `messages::mapping_in_use`.
    static EventSourceMapping deleting(const EventSourceMapping& mapping);

  private:
    Entry* find(std::string_view uuid);
    const Entry* find(std::string_view uuid) const;
    Entry* current(std::string_view uuid, std::uint64_t generation);

    mutable std::mutex mutex_;
    std::list<Entry> entries_;
    // Entries by UUID, so that a pass finds its mapping without a walk of the list.
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace quoravin::services::lambda::mappings::catalog
