// The records of a Kinesis data stream as the Kinesis service keeps them in memory: one held
// record and one stream with its single shard's records. Plain values, owned by the service's
// state; a record's bytes are shared immutable, so copies handed out are cheap. Safe to share
// read-only between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace quoravin::models::kinesis {

// The services' wall time (the clock's WallTime), nanoseconds since the epoch.
using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

struct Record {
    // At most 1,048,576 bytes.
    std::shared_ptr<const std::string> data;
    std::string partition_key;
    std::uint64_t sequence = 0;
    Time arrival{};

    std::size_t size() const { return data ? data->size() : 0; }
};

struct Stream {
    std::string arn;
    std::string name;
    // Oldest (lowest sequence) first; sequences are consecutive, so the record of sequence s sits
    // at s - front().sequence.
    std::deque<Record> records;
    // The service's count of created streams right after this one was created.
    std::uint64_t generation = 0;
    std::uint64_t next_sequence = 1;
    std::uint64_t buffered_bytes = 0;
    Time created{};
};

}  // namespace quoravin::models::kinesis
