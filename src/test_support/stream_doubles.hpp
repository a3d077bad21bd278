// Test doubles of what stream mappings call: a stream whose shards, records and read errors the
// test scripts (and may append to between steps), and object storage in memory. Included only
// by tests; each double is safe to share between the test thread and the polls it drives.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/invocation/objects.hpp"
#include "services/invocation/stream_source.hpp"

namespace quoravin::test_support {

// The 21-digit sequence number text of record n.
inline std::string sequence(std::size_t n) {
    // Zero padding makes text order equal number order, which the comparisons in `read` rely on:
    // unpadded, "10" would sort before "9". The text takes 21 characters and a terminator, so it
    // fits the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%021zu", n);
    return text;
}

class ScriptedStream final : public services::invocation::StreamSource {
  public:
    using Record = services::invocation::SourceRecord;

    explicit ScriptedStream(std::string arn) : arn_(std::move(arn)) {}

    // Puts the id in both `order_` and `shards_` under one lock; `shards` depends on each listed
    // id having an entry. Call it once per id, since a repeat would list the shard twice.
    void add_shard(const std::string& id, std::optional<std::string> parent = std::nullopt) {
        std::lock_guard lock(mutex_);
        order_.push_back(id);
        shards_[id].parent = std::move(parent);
    }
    // Records already in the shard stay readable; closing only lets `read` report the end once a
    // batch reaches the last of them.
    void close(const std::string& id) {
        std::lock_guard lock(mutex_);
        shards_[id].closed = true;
    }
    // Appends a record of the item with partition key `key` ({"S": key}) created at `created`;
    // returns its sequence number.
    std::string append(const std::string& shard, const std::string& key,
                       services::clock::WallTime created) {
        std::lock_guard lock(mutex_);
        auto record = std::make_shared<Record>();
        // The counter is shared by all shards, so numbers are unique in the stream but may have
        // gaps within one shard: appends to A, B, A give A records 1 and 3.
        record->sequence_number = sequence(++counter_);
        record->partition_key = nlohmann::json{{"S", key}}.dump();
        record->created = created;
        record->event = {{"eventName", "INSERT"},
                         {"dynamodb",
                          {{"Keys", {{"pk", {{"S", key}}}}},
                           {"SequenceNumber", record->sequence_number}}}};
        shards_[shard].records.push_back(record);
        return record->sequence_number;
    }
    // The next reads of the shard throw these errors, one each.
    void fail_next(const std::string& shard, AwsError error) {
        std::lock_guard lock(mutex_);
        shards_[shard].errors.push_back(std::move(error));
    }
    // Entry i here and entry i of `limits` describe the same read. Reads that threw a scripted
    // error are included; those refused for an unknown stream or shard are not.
    std::vector<services::invocation::ShardPosition> positions() const {
        std::lock_guard lock(mutex_);
        return positions_;
    }
    std::vector<std::size_t> limits() const {
        std::lock_guard lock(mutex_);
        return limits_;
    }

    std::vector<services::invocation::SourceShard> shards(std::string_view,
                                                          std::string_view arn) override {
        std::lock_guard lock(mutex_);
        if (arn != arn_) throw not_found(arn);
        std::vector<services::invocation::SourceShard> out;
        for (const auto& id : order_) {
            const auto& shard = shards_.at(id);
            out.push_back({id, shard.parent, shard.closed});
        }
        return out;
    }
    services::invocation::SourceBatch read(std::string_view, std::string_view arn,
                                           std::string_view shard_id,
                                           const services::invocation::ShardPosition& position,
                                           std::size_t limit) override {
        using Kind = services::invocation::ShardPosition::Kind;
        std::lock_guard lock(mutex_);
        if (arn != arn_) throw not_found(arn);
        // `at` throws std::out_of_range for an id that was never scripted, where `operator[]`
        // would create an empty shard.
        auto& shard = shards_.at(std::string(shard_id));
        // Logged before a scripted error is thrown, so a test can count failed attempts and see
        // which position a retry asks for.
        positions_.push_back(position);
        limits_.push_back(limit);
        if (!shard.errors.empty()) {
            auto error = shard.errors.front();
            shard.errors.pop_front();
            throw error;
        }
        // Stays 0, the oldest record, for a kind other than Latest, At and After.
        std::size_t start = 0;
        if (position.kind == Kind::Latest) start = shard.records.size();
        if (position.kind == Kind::At || position.kind == Kind::After) {
            while (start < shard.records.size() &&
                   shard.records[start]->sequence_number < position.sequence_number) {
                ++start;
            }
            // With records 1, 4 and 6, After 4 starts at 6 and At 4 starts at 4. After 5 matches
            // no record, and the loop above has already stopped at 6, so nothing more is skipped.
            if (position.kind == Kind::After && start < shard.records.size() &&
                shard.records[start]->sequence_number == position.sequence_number) {
                ++start;
            }
        }
        services::invocation::SourceBatch batch;
        const auto end = std::min(shard.records.size(), start + limit);
        for (auto i = start; i < end; ++i) batch.records.push_back(shard.records[i]);
        // The next position follows the last record before `end` even when the batch is empty:
        // Latest on a shard of three records returns none and continues after the third, so a
        // fourth appended later is read. With `end` 0 there is no record to name and the position
        // comes back unchanged.
        batch.next = end > 0 ? services::invocation::ShardPosition::after(
                                   shard.records[end - 1]->sequence_number)
                             : position;
        // The last records and the end flag arrive together: a closed shard of three records read
        // with limit 2 sets it on the second read.
        batch.ended = shard.closed && end == shard.records.size();
        return batch;
    }

  private:
    struct Shard {
        std::optional<std::string> parent;
        bool closed = false;
        // Batches hand out these same pointers, so a record must stay as it was appended; const
        // holds readers to that.
        std::vector<std::shared_ptr<const Record>> records;
        std::deque<AwsError> errors;
    };
    static AwsError not_found(std::string_view arn) {
        return AwsError("ResourceNotFoundException",
                        "Requested resource not found: Stream: " + std::string(arn) + " not found",
                        400);
    }

    std::string arn_;
    mutable std::mutex mutex_;
    std::vector<std::string> order_;
    std::map<std::string, Shard> shards_;
    std::size_t counter_ = 0;
    std::vector<services::invocation::ShardPosition> positions_;
    std::vector<std::size_t> limits_;
};

// Objects by bucket and key; a bucket not created refuses its writes.
class MemoryObjects final : public services::invocation::ObjectWriter {
  public:
    void create(const std::string& bucket) {
        std::lock_guard lock(mutex_);
        // `operator[]` makes an empty bucket, and leaves an existing one with its objects.
        buckets_[bucket];
    }
    void put(std::string_view bucket, std::string_view key, std::string body) const override {
        std::lock_guard lock(mutex_);
        const auto found = buckets_.find(std::string(bucket));
        if (found == buckets_.end()) {
            throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
        }
        found->second[std::string(key)] = std::move(body);
    }
    // Returns a copy, so the test can inspect it while writes go on. A bucket never created and
    // one without objects both give an empty map.
    std::map<std::string, std::string> objects(const std::string& bucket) const {
        std::lock_guard lock(mutex_);
        const auto found = buckets_.find(bucket);
        return found == buckets_.end() ? std::map<std::string, std::string>{} : found->second;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::map<std::string, std::string>> buckets_;
};

}  // namespace quoravin::test_support
