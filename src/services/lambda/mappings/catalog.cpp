/*
 * Holds the mappings in a list, which keeps insertion order, and an index of list iterators by
 * UUID. Public methods that touch this state take the mutex and then use the private lookups,
 * which take no lock themselves. A change goes through revise() or disable(), which raise the
 * generation; settle() later ends the transition at that same generation without raising it.
 * Pollers claim a shard, save its checkpoint and release it, all under the generation they started
 * with.
 */
#include "services/lambda/mappings/catalog.hpp"

#include "services/lambda/mappings/messages.hpp"

namespace quoravin::services::lambda::mappings::catalog {

using models::lambda_mapping::MappingState;

// The caller must hold the mutex, and the pointer is good only until the entry is erased.
Entry* MappingCatalog::find(std::string_view uuid) {
    const auto found = index_.find(std::string(uuid));
    return found == index_.end() ? nullptr : &*found->second;
}

const Entry* MappingCatalog::find(std::string_view uuid) const {
    const auto found = index_.find(std::string(uuid));
    return found == index_.end() ? nullptr : &*found->second;
}

// Null for a missing mapping and for a stale generation alike, so callers treat both as nothing to
// do.
Entry* MappingCatalog::current(std::string_view uuid, std::uint64_t generation) {
    auto* entry = find(uuid);
    return entry && entry->generation == generation ? entry : nullptr;
}

void MappingCatalog::insert(EventSourceMapping mapping) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        if (entry.mapping.event_source_arn == mapping.event_source_arn &&
            entry.mapping.function_arn == mapping.function_arn) {
            throw messages::mapping_exists(mapping.event_source_arn, mapping.function_arn,
                                           entry.mapping.uuid);
        }
    }
    // Copied first, because the mapping is moved into the list before the index needs its key.
    auto uuid = mapping.uuid;
    entries_.push_back(Entry{std::move(mapping), 0, {}, {}, false});
    // List iterators stay valid while other entries come and go, which lets the index store them.
    index_.emplace(std::move(uuid), std::prev(entries_.end()));
}

EventSourceMapping MappingCatalog::get(std::string_view uuid) const {
    std::lock_guard lock(mutex_);
    const auto* entry = find(uuid);
    if (!entry) throw messages::mapping_not_found();
    return entry->mapping;
}

std::vector<EventSourceMapping> MappingCatalog::all() const {
    std::lock_guard lock(mutex_);
    std::vector<EventSourceMapping> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.mapping);
    return out;
}

std::optional<EventSourceMapping> MappingCatalog::active(std::string_view uuid,
                                                         std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    const auto* entry = find(uuid);
    if (!entry || entry->generation != generation ||
        entry->mapping.state != MappingState::Enabled) {
        return std::nullopt;
    }
    return entry->mapping;
}

std::pair<EventSourceMapping, std::uint64_t> MappingCatalog::revise(std::string_view uuid,
                                                                    const Rule& rule) {
    std::lock_guard lock(mutex_);
    auto* entry = find(uuid);
    if (!entry) throw messages::mapping_not_found();
    // The rule runs under the lock, so it must not call back into this catalog. Its result lands
    // in a local first, so a throw leaves the entry untouched.
    auto changed = rule(entry->mapping);
    entry->mapping = std::move(changed);
    ++entry->generation;
    // Holders of the old generation can no longer release their claims, so claims left here would
    // block those shards for good. Checkpoints stay, and reading resumes where it was.
    entry->claimed.clear();
    return {entry->mapping, entry->generation};
}

std::optional<EventSourceMapping> MappingCatalog::settle(std::string_view uuid,
                                                         std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    auto* entry = current(uuid, generation);
    if (!entry) return std::nullopt;
    if (entry->mapping.state == MappingState::Deleting) {
        const auto found = index_.find(std::string(uuid));
        // The list entry goes first, since its iterator is read from the index node erased next.
        // The entry pointer is dangling from here on.
        entries_.erase(found->second);
        index_.erase(found);
        return std::nullopt;
    }
    // The flag decides, not the state before: a mapping being created with the flag set turns
    // Enabled. As the generation stays, work started with it passes active() from now on.
    entry->mapping.state = entry->mapping.enabled ? MappingState::Enabled : MappingState::Disabled;
    return entry->mapping;
}

bool MappingCatalog::disable(std::string_view uuid, std::uint64_t generation,
                             const std::string& reason, models::lambda_mapping::Instant now) {
    std::lock_guard lock(mutex_);
    auto* entry = current(uuid, generation);
    // Of two pollers reporting a failure at generation 3, the first moves the mapping to 4 and the
    // second gets false.
    if (!entry || entry->mapping.state != MappingState::Enabled) return false;
    auto& mapping = entry->mapping;
    mapping.enabled = false;
    mapping.state = MappingState::Disabled;
    mapping.state_transition_reason = reason;
    mapping.last_processing_result = "PROBLEM: " + reason;
    mapping.last_modified = now;
    ++entry->generation;
    entry->claimed.clear();
    return true;
}

void MappingCatalog::note(std::string_view uuid, std::string_view text) {
    std::lock_guard lock(mutex_);
    // Takes no generation, so a late result still shows after a change.
    if (auto* entry = find(uuid)) entry->mapping.last_processing_result = std::string(text);
}

void MappingCatalog::seed(std::string_view uuid, const std::vector<invocation::SourceShard>& shards,
                          StartingPosition position) {
    std::lock_guard lock(mutex_);
    auto* entry = find(uuid);
    // A flag rather than an empty map marks the seeding, because a start other than LATEST leaves
    // the map empty.
    if (!entry || entry->seeded) return;
    entry->checkpoints.clear();
    if (position == StartingPosition::Latest) {
        for (const auto& shard : shards) {
            // A closed shard gets no new records, so nothing can follow its latest position and
            // claim() refuses it from the start.
            entry->checkpoints[shard.shard_id] =
                Checkpoint{invocation::ShardPosition::latest(), shard.closed};
        }
    }
    entry->seeded = true;
}

std::map<std::string, Checkpoint> MappingCatalog::checkpoints(std::string_view uuid) const {
    std::lock_guard lock(mutex_);
    const auto* entry = find(uuid);
    return entry ? entry->checkpoints : std::map<std::string, Checkpoint>{};
}

Checkpoint MappingCatalog::checkpoint(const ShardTask& task) const {
    std::lock_guard lock(mutex_);
    const auto* entry = find(task.uuid);
    if (!entry) return {};
    const auto found = entry->checkpoints.find(task.shard_id);
    return found == entry->checkpoints.end() ? Checkpoint{} : found->second;
}

void MappingCatalog::save(const ShardTask& task, Checkpoint checkpoint) {
    std::lock_guard lock(mutex_);
    // A poller outlived by a revise cannot overwrite the position that a newer one has saved.
    if (auto* entry = current(task.uuid, task.generation)) {
        entry->checkpoints[task.shard_id] = std::move(checkpoint);
    }
}

bool MappingCatalog::claim(const ShardTask& task) {
    std::lock_guard lock(mutex_);
    auto* entry = current(task.uuid, task.generation);
    if (!entry || entry->mapping.state != MappingState::Enabled) return false;
    const auto found = entry->checkpoints.find(task.shard_id);
    // A shard without a checkpoint may be claimed; it is read from the default position.
    if (found != entry->checkpoints.end() && found->second.finished) return false;
    // The insert both tests and takes the claim: it reports false when the shard is already held.
    return entry->claimed.insert(task.shard_id).second;
}

void MappingCatalog::release(const ShardTask& task) {
    std::lock_guard lock(mutex_);
    // A stale release is ignored, as the claim may by now belong to a poller of the newer
    // generation.
    if (auto* entry = current(task.uuid, task.generation)) entry->claimed.erase(task.shard_id);
}

EventSourceMapping MappingCatalog::deleting(const EventSourceMapping& mapping) {
    // Refuses states in transition, so a second delete throws while the first is unsettled.
    // Touches no catalog state and takes no lock, which lets revise() run it as a rule.
    if (mapping.state != MappingState::Enabled && mapping.state != MappingState::Disabled) {
        throw messages::mapping_in_use(models::lambda_mapping::to_string(mapping.state));
    }
    auto out = mapping;
    out.state = MappingState::Deleting;
    out.state_transition_reason = "User action";
    return out;
}

}  // namespace quoravin::services::lambda::mappings::catalog
