// ProducerIds: the producer keys ("region|group|producer id") of the records other services
// wrote into CloudWatch Logs, each with the time it was taken in: the "producer_ids" member of
// the Logs document. Kept in shards of shared immutable lists, so that copying it (a checkpoint's
// copy of the state) copies pointers and a change copies only the one or two keys of the shard
// it touches. A value, owned by its LogsState; copies may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoravin::models::logs {

class ProducerIds {
  public:
    // A key's new time, or (none) its removal.
    struct Setting {
        std::string key;
        std::optional<std::int64_t> time;
    };

    std::optional<std::int64_t> find(std::string_view key) const;
    // As find, with the key's hash as hash_of makes it.
    std::optional<std::int64_t> find(std::string_view key, std::uint64_t hash) const;
    // Brings towards the processor what finds and changes of keys of these hashes read (their
    // shards), so that the cache misses of a batch of keys overlap instead of following each
    // other. Changes nothing; a hint only.
    void warm(std::span<const std::uint64_t> hashes) const;
    // Sets the key's time, or (none) removes the key.
    void set(const std::string& key, std::optional<std::int64_t> time);
    // As `set` for each key (no key twice), in any order: a shard it changes that a copy shares
    // is copied once, one it alone holds changes in place. `before`, when given, gets each key's
    // time as it was (none: absent), in the keys' order. A failed allocation leaves the keys as
    // they were.
    void set_many(const std::vector<Setting>& keys,
                  std::vector<std::optional<std::int64_t>>* before = nullptr);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Calls `each(key, time, hash)` for every key, shard by shard, with its hash as hash_of
    // makes it (kept with the key, not made again).
    template <class Each>
    void for_each_hashed(Each&& each) const {
        for (const auto& shard : shards_) {
            if (!shard) continue;
            for (const auto& entry : *shard) each(entry.key, entry.time, entry.hash);
        }
    }

    // Calls `each(key, time)` for every key, shard by shard.
    template <class Each>
    void for_each(Each&& each) const {
        for_each_hashed([&](const std::string& key, std::int64_t time, std::uint64_t) {
            each(key, time);
        });
    }

    // Calls `each(key, time)` for every key of this hash (as hash_of makes it).
    template <class Each>
    void for_each_of(std::uint64_t hash, Each&& each) const {
        if (shards_.empty()) return;
        const auto& shard = shards_[shard_of(hash)];
        if (!shard) return;
        for (const auto& entry : *shard) {
            if (entry.hash == hash) each(entry.key, entry.time);
        }
    }
    static std::uint64_t hash_of(std::string_view key);

    // {key: time, …} in key order, as the document writes it.
    nlohmann::json json() const;
    // Throws std::runtime_error for a value that is not an object of signed 64-bit integers.
    static ProducerIds from_json(const nlohmann::json& value);

  private:
    // A key with its hash, which orders a shard's keys (then the key itself), so that a search
    // reads a key's text only when the hashes match.
    struct Entry {
        std::uint64_t hash;
        std::string key;
        std::int64_t time;
    };
    // A shard's keys in (hash, key) order; never changed while shared: a change puts a copy in
    // its place, or (held by this one alone) changes it in place.
    using Shard = std::vector<Entry>;
    // About two keys a shard at the bound of 100,000 keys that the Logs service keeps.
    static constexpr std::uint32_t shard_count = 65536;
    static std::uint32_t shard_of(std::uint64_t hash);

    std::vector<std::shared_ptr<Shard>> shards_;  // empty, or shard_count (null: empty)
    std::size_t size_ = 0;
};

}  // namespace quoravin::models::logs
