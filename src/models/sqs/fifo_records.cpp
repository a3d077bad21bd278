/*
 * Stores both kinds of record by key and keeps their time indexes, the index by message id and the
 * byte total in step. The two setters first take an old record out of all of these and then add
 * the new one, if given. The expiry and listing queries read only the indexes, which a copy made
 * by contents lacks.
 */
#include "models/sqs/fifo_records.hpp"

#include <algorithm>

namespace quoravin::models::sqs {

namespace {

// The bytes of one "key":[time,value] member of a record map.
std::size_t entry_bytes(const std::string& key, const nlohmann::json& value) {
    return key.size() + 28 + value.dump().size();
}

// The setters subtract a record's size by computing it again, so it may depend on nothing but the
// key and the entry. Key "a1" listing "m1" and "m2" counts 2 + 30 + 5 + 5 = 42.
std::size_t attempt_bytes(const std::string& key, const FifoRecords::AttemptEntry& entry) {
    std::size_t out = key.size() + 30;
    for (const auto& id : entry.second) out += id.size() + 3;
    return out;
}

// The limit is inclusive. Keys are copied out, so the list stays valid while the caller removes
// those records.
std::vector<std::string> timed_by(const std::set<std::pair<std::int64_t, std::string>>& times,
                                  std::int64_t limit) {
    std::vector<std::string> out;
    for (auto it = times.begin(); it != times.end() && it->first <= limit; ++it) {
        out.push_back(it->second);
    }
    return out;
}

}  // namespace

FifoRecords FifoRecords::contents() const {
    FifoRecords out;
    out.dedup_ = dedup_;
    out.attempts_ = attempts_;
    out.bytes_ = bytes_;
    return out;
}

void FifoRecords::set_dedup(const std::string& key, std::optional<DedupEntry> entry) {
    if (const auto found = dedup_.find(key); found != dedup_.end()) {
        bytes_ -= entry_bytes(key, found->second.second);
        dedup_times_.erase({found->second.first, key});
        dedup_.erase(found);
    }
    if (!entry) return;
    bytes_ += entry_bytes(key, entry->second);
    dedup_times_.emplace(entry->first, key);
    // Moved from last, since the lines above still read the entry.
    dedup_.emplace(key, std::move(*entry));
}

void FifoRecords::set_attempt(const std::string& key, std::optional<AttemptEntry> entry) {
    if (const auto found = attempts_.find(key); found != attempts_.end()) {
        bytes_ -= attempt_bytes(key, found->second);
        for (const auto& id : found->second.second) {
            auto [first, last] = attempt_of_.equal_range(id);
            for (auto it = first; it != last; ++it) {
                // Other attempts may list the same id. One pair goes for each time the id is
                // listed, matching the one pair added for each below.
                if (it->second == key) {
                    attempt_of_.erase(it);
                    break;
                }
            }
        }
        attempt_times_.erase({found->second.first, key});
        attempts_.erase(found);
    }
    if (!entry) return;
    bytes_ += attempt_bytes(key, *entry);
    attempt_times_.emplace(entry->first, key);
    for (const auto& id : entry->second) attempt_of_.emplace(id, key);
    attempts_.emplace(key, std::move(*entry));
}

std::vector<std::string> FifoRecords::dedup_by(std::int64_t limit) const {
    return timed_by(dedup_times_, limit);
}

std::vector<std::string> FifoRecords::attempts_by(std::int64_t limit) const {
    return timed_by(attempt_times_, limit);
}

std::vector<std::string> FifoRecords::attempts_listing(const std::string& id) const {
    std::vector<std::string> out;
    auto [first, last] = attempt_of_.equal_range(id);
    for (auto it = first; it != last; ++it) out.push_back(it->second);
    std::sort(out.begin(), out.end());
    // A list that names the id twice has two pairs in the index, but its key is answered once.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// With a deduplication record made at 1000, an attempt at 400 and record_ms 300, the answer is
// 700.
std::optional<std::int64_t> FifoRecords::next_expiry(std::int64_t record_ms) const {
    std::optional<std::int64_t> out;
    if (!dedup_times_.empty()) out = dedup_times_.begin()->first + record_ms;
    if (!attempt_times_.empty()) {
        const auto due = attempt_times_.begin()->first + record_ms;
        if (!out || due < *out) out = due;
    }
    return out;
}

}  // namespace quoravin::models::sqs
