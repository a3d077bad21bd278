// FifoRecords: the deduplication records and receive-attempt records of one queue by key,
// indexed by the time each was made and, for receive attempts, by the ids of the messages they
// list, with the bytes they take in the document. Held by the queue's Backlog (backlog.hpp) and
// owned with it under the SQS state lock; not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quoravin::models::sqs {

class FifoRecords {
  public:
    using DedupEntry = std::pair<std::int64_t, nlohmann::json>;
    using AttemptEntry = std::pair<std::int64_t, std::vector<std::string>>;

    FifoRecords() = default;
    // The indexes refer to the records' keys: records move, and copy only through `contents`.
    FifoRecords(FifoRecords&&) = default;
    FifoRecords& operator=(FifoRecords&&) = default;
    FifoRecords(const FifoRecords&) = delete;
    FifoRecords& operator=(const FifoRecords&) = delete;

    // The records alone, without the indexes: what a checkpoint writes. Not for operations.
    FifoRecords contents() const;

    const std::map<std::string, DedupEntry>& dedup() const { return dedup_; }
    const std::map<std::string, AttemptEntry>& attempts() const { return attempts_; }
    // Nothing removes the record.
    void set_dedup(const std::string& key, std::optional<DedupEntry> entry);
    void set_attempt(const std::string& key, std::optional<AttemptEntry> entry);
    // The receive attempts whose list names the message `id`.
    std::vector<std::string> attempts_listing(const std::string& id) const;

    // Deduplication and receive-attempt keys recorded at or before `limit`.
    std::vector<std::string> dedup_by(std::int64_t limit) const;
    std::vector<std::string> attempts_by(std::int64_t limit) const;
    // The earliest instant a record expires, `record_ms` after it was made.
    std::optional<std::int64_t> next_expiry(std::int64_t record_ms) const;

    // The bytes the records take in the document, a little over rather than under.
    std::size_t bytes() const { return bytes_; }

  private:
    std::map<std::string, DedupEntry> dedup_;
    std::map<std::string, AttemptEntry> attempts_;
    std::unordered_multimap<std::string, std::string> attempt_of_;  // message id → attempt
    std::set<std::pair<std::int64_t, std::string>> dedup_times_;
    std::set<std::pair<std::int64_t, std::string>> attempt_times_;
    std::size_t bytes_ = 0;
};

}  // namespace quoravin::models::sqs
