// ProducerIds: the producer keys ("region|group|producer id") of the records other services
// wrote into CloudWatch Logs, each with the time it was taken in: the "producer_ids" member of
// the Logs document. Kept in shards of shared immutable maps, so that copying it (a checkpoint's
// copy of the state) copies pointers and a change copies only the shards it touches. A value,
// owned by its LogsState; copies may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::models::logs {

class ProducerIds {
  public:
    using Shard = std::map<std::string, std::int64_t, std::less<>>;

    // The shard a key lives in; the same for every process of one build.
    static std::uint32_t shard_of(std::string_view key);
    static constexpr std::uint32_t shard_count = 16384;

    std::optional<std::int64_t> find(std::string_view key) const;
    // Sets the key's time, or (none) removes the key.
    void set(const std::string& key, std::optional<std::int64_t> time);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The keys of one shard (null when it holds none). A shard is never changed once made: a
    // change of its keys puts a new one in its place.
    const Shard* shard(std::uint32_t index) const;
    std::shared_ptr<const Shard> shared_shard(std::uint32_t index) const {
        return index < shards_.size() ? shards_[index] : nullptr;
    }
    // Calls `each(key, time)` for every key, shard by shard.
    template <class Each>
    void for_each(Each&& each) const {
        for (const auto& shard : shards_) {
            if (!shard) continue;
            for (const auto& [key, time] : *shard) each(key, time);
        }
    }

    // {key: time, …} in key order, as the document writes it.
    nlohmann::json json() const;
    // Throws std::runtime_error for a value that is not an object of signed 64-bit integers.
    static ProducerIds from_json(const nlohmann::json& value);

  private:
    std::vector<std::shared_ptr<const Shard>> shards_;  // empty, or shard_count (null: empty)
    std::size_t size_ = 0;
};

}  // namespace quoravin::models::logs
