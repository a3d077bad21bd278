#include "models/logs/producer_ids.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <stdexcept>

namespace quoravin::models::logs {

namespace {

// Whether the entry comes before the key of that hash in a shard.
template <class Entry>
bool before_key(const Entry& entry, std::uint64_t hash, std::string_view key) {
    return entry.hash != hash ? entry.hash < hash : entry.key < key;
}

}  // namespace

std::uint64_t ProducerIds::hash_of(std::string_view key) {
    return static_cast<std::uint64_t>(std::hash<std::string_view>{}(key));
}

std::uint32_t ProducerIds::shard_of(std::uint64_t hash) {
    return static_cast<std::uint32_t>((hash ^ (hash >> 32)) % shard_count);
}

std::optional<std::int64_t> ProducerIds::find(std::string_view key) const {
    return find(key, hash_of(key));
}

void ProducerIds::warm(std::span<const std::uint64_t> hashes) const {
    if (shards_.empty()) return;
    // A shard is three reads apart from its slot: the slot, the list it points at, the list's
    // entries. Each pass reads what the one before brought in.
    for (const auto hash : hashes) __builtin_prefetch(&shards_[shard_of(hash)]);
    for (const auto hash : hashes) {
        if (const auto* shard = shards_[shard_of(hash)].get()) __builtin_prefetch(shard);
    }
    for (const auto hash : hashes) {
        const auto* shard = shards_[shard_of(hash)].get();
        if (shard != nullptr && !shard->empty()) __builtin_prefetch(shard->data());
    }
}

std::optional<std::int64_t> ProducerIds::find(std::string_view key, std::uint64_t hash) const {
    if (shards_.empty()) return std::nullopt;
    const auto& shard = shards_[shard_of(hash)];
    if (!shard) return std::nullopt;
    const auto found = std::find_if_not(shard->begin(), shard->end(), [&](const Entry& entry) {
        return before_key(entry, hash, key);
    });
    if (found == shard->end() || found->hash != hash || found->key != key) return std::nullopt;
    return found->time;
}

void ProducerIds::set(const std::string& key, std::optional<std::int64_t> time) {
    set_many({{key, time}});
}

void ProducerIds::set_many(const std::vector<Setting>& keys,
                           std::vector<std::optional<std::int64_t>>* before) {
    if (before != nullptr) before->assign(keys.size(), std::nullopt);
    if (keys.empty()) return;
    // The keys by shard, each shard's in (hash, key) order, with their place in `keys`.
    struct Keyed {
        std::uint64_t hash;
        std::uint32_t shard;
        std::size_t place;
        const Setting* key;
    };
    std::vector<Keyed> by_shard;
    by_shard.reserve(keys.size());
    for (const auto& each : keys) {
        const auto hash = hash_of(each.key);
        by_shard.push_back({hash, shard_of(hash), by_shard.size(), &each});
    }
    std::sort(by_shard.begin(), by_shard.end(), [](const Keyed& a, const Keyed& b) {
        if (a.shard != b.shard) return a.shard < b.shard;
        return a.hash != b.hash ? a.hash < b.hash : a.key->key < b.key->key;
    });
    static const Shard none;
    // Everything that allocates is made first and put in place together, so that a failed
    // allocation leaves the keys as they were: the copies of shared shards, and for the shards
    // this one alone holds, their room and the entries they gain.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<Shard>>> made;
    struct InPlace {
        std::uint32_t shard;
        std::size_t from, to;  // its changes in by_shard
    };
    std::vector<InPlace> in_place;
    std::vector<Entry> added;  // in in_place's order
    auto size = size_;
    for (std::size_t at = 0; at < by_shard.size();) {
        const auto shard = by_shard[at].shard;
        auto end = at;
        while (end < by_shard.size() && by_shard[end].shard == shard) ++end;
        if (shards_.empty()) {
            const bool adds =
                std::any_of(by_shard.begin() + static_cast<std::ptrdiff_t>(at),
                            by_shard.begin() + static_cast<std::ptrdiff_t>(end),
                            [](const Keyed& each) { return each.key->time.has_value(); });
            if (!adds) {
                at = end;
                continue;
            }
            shards_.resize(shard_count);
        }
        const auto& slot = shards_[shard];
        // One owner: no copy of the state shares the shard, and none can be taken meanwhile
        // (copies are taken from this one). The fence orders the release of another owner's
        // last reads before the changes.
        const bool alone = slot && slot.use_count() == 1;
        if (alone) std::atomic_thread_fence(std::memory_order_acquire);
        const auto& held = slot ? *slot : none;
        // A merge of the shard's keys with the changes, both in key order: into a copy, or
        // (alone) only to learn what changes.
        std::shared_ptr<Shard> copy;
        if (!alone) {
            copy = std::make_shared<Shard>();
            copy->reserve(held.size() + (end - at));
        }
        const auto added_before = added.size();
        auto kept = held.begin();
        bool changed = false;
        for (auto change = at; change < end; ++change) {
            const auto& [key, time] = *by_shard[change].key;
            const auto hash = by_shard[change].hash;
            while (kept != held.end() && before_key(*kept, hash, key)) {
                if (copy) copy->push_back(*kept);
                ++kept;
            }
            const bool present = kept != held.end() && kept->hash == hash && kept->key == key;
            if (present && before != nullptr) (*before)[by_shard[change].place] = kept->time;
            if (present ? time != kept->time : time.has_value()) changed = true;
            if (time && copy) copy->push_back({hash, key, *time});
            if (time && !present && !copy) added.push_back({hash, key, *time});
            size = size + (time ? 1 : 0) - (present ? 1 : 0);
            if (present) ++kept;
        }
        if (copy) {
            copy->insert(copy->end(), kept, held.end());
            if (changed) made.emplace_back(shard, copy->empty() ? nullptr : std::move(copy));
        } else if (changed) {
            // Room to spare, so that a shard gaining a key now and then is not moved each time.
            const auto needed = slot->size() + (added.size() - added_before);
            if (needed > slot->capacity()) slot->reserve(std::max(needed, 2 * slot->capacity()));
            in_place.push_back({shard, at, end});
        }
        at = end;
    }
    // Nothing below allocates: entries move, and the room is there.
    auto next = added.begin();
    for (const auto& [shard, from, to] : in_place) {
        auto& slot = shards_[shard];
        auto& held = *slot;
        for (auto change = from; change < to; ++change) {
            const auto& [key, time] = *by_shard[change].key;
            const auto hash = by_shard[change].hash;
            // A name of its own for the lambda: clang 14 (the fuzz build) captures no binding.
            const auto& sought = key;
            const auto place = std::find_if_not(held.begin(), held.end(), [&](const Entry& entry) {
                return before_key(entry, hash, sought);
            });
            const bool present = place != held.end() && place->hash == hash && place->key == key;
            if (present && time) {
                place->time = *time;
            } else if (present) {
                held.erase(place);
            } else if (time) {
                held.insert(place, std::move(*next++));
            }
        }
        if (held.empty()) slot.reset();
    }
    for (auto& [shard, copy] : made) shards_[shard] = std::move(copy);
    size_ = size;
}

nlohmann::json ProducerIds::json() const {
    auto out = nlohmann::json::object();
    for_each([&](const std::string& key, std::int64_t time) { out[key] = time; });
    return out;
}

ProducerIds ProducerIds::from_json(const nlohmann::json& value) {
    if (!value.is_object()) throw std::runtime_error("producer_ids is not an object");
    std::vector<std::shared_ptr<Shard>> shards;
    ProducerIds ids;
    for (const auto& [key, time] : value.items()) {
        const bool fits = time.is_number_integer() &&
                          (!time.is_number_unsigned() ||
                           time.get<std::uint64_t>() <=
                               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        if (!fits) throw std::runtime_error("a producer time is not a signed 64-bit integer");
        if (shards.empty()) shards.resize(shard_count);
        const auto hash = hash_of(key);
        auto& shard = shards[shard_of(hash)];
        if (!shard) shard = std::make_shared<Shard>();
        shard->push_back({hash, key, time.get<std::int64_t>()});
        ++ids.size_;
    }
    for (auto& shard : shards) {
        if (!shard) continue;
        std::sort(shard->begin(), shard->end(),
                  [](const Entry& a, const Entry& b) { return before_key(a, b.hash, b.key); });
    }
    if (!shards.empty()) ids.shards_.assign(shards.begin(), shards.end());
    return ids;
}

}  // namespace quoravin::models::logs
