#include "models/logs/producer_ids.hpp"

#include <limits>
#include <stdexcept>

namespace quoravin::models::logs {

std::uint32_t ProducerIds::shard_of(std::string_view key) {
    // FNV-1a: cheap, and spreads keys that differ only in their last characters.
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return static_cast<std::uint32_t>((hash ^ (hash >> 32)) % shard_count);
}

std::optional<std::int64_t> ProducerIds::find(std::string_view key) const {
    const auto* held = shard(shard_of(key));
    if (held == nullptr) return std::nullopt;
    const auto found = held->find(key);
    if (found == held->end()) return std::nullopt;
    return found->second;
}

const ProducerIds::Shard* ProducerIds::shard(std::uint32_t index) const {
    return index < shards_.size() ? shards_[index].get() : nullptr;
}

void ProducerIds::set(const std::string& key, std::optional<std::int64_t> time) {
    const auto index = shard_of(key);
    const auto* held = shard(index);
    const bool present = held != nullptr && held->contains(key);
    if (!time && !present) return;
    if (shards_.empty()) shards_.resize(shard_count);
    // Never changed in place: a copy of the state may share the shard.
    auto copy = held == nullptr ? std::make_shared<Shard>() : std::make_shared<Shard>(*held);
    if (time) {
        (*copy)[key] = *time;
        if (!present) ++size_;
    } else {
        copy->erase(key);
        --size_;
    }
    if (copy->empty()) {
        shards_[index].reset();
    } else {
        shards_[index] = std::move(copy);
    }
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
        auto& shard = shards[shard_of(key)];
        if (!shard) shard = std::make_shared<Shard>();
        shard->emplace(key, time.get<std::int64_t>());
        ++ids.size_;
    }
    if (!shards.empty()) ids.shards_.assign(shards.begin(), shards.end());
    return ids;
}

}  // namespace quoravin::models::logs
