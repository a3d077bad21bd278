// Kinesis: the in-memory Kinesis Data Streams service of the account. Every stream has the one
// shard "shardId-000000000000"; records enter only through DestinationWriter (DynamoDB's Kinesis
// streaming destinations) and are read back with shard iterators. Nothing is saved: streams,
// records and iterators end with the process. Built once at assembly and shared by the Kinesis
// endpoint and the DynamoDB service; one mutex guards all its state, so it is safe to share
// between threads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/kinesis/stream.hpp"
#include "services/clock/clock.hpp"
#include "services/invocation/destination_writer.hpp"

namespace quoravin::services::kinesis {

using models::kinesis::Record;
using models::kinesis::Stream;
using Time = models::kinesis::Time;

inline constexpr std::string_view shard_id = "shardId-000000000000";
inline constexpr std::chrono::seconds retention{86'400};
inline constexpr std::chrono::seconds iterator_lifetime{300};
inline constexpr std::size_t max_record_bytes = 1'048'576;
inline constexpr std::size_t max_stream_records = 100'000;
inline constexpr std::uint64_t max_stream_bytes = 67'108'864;
inline constexpr std::uint64_t max_read_bytes = 10'485'760;
inline constexpr std::uint64_t max_read_records = 10'000;
inline constexpr std::size_t max_iterators = 100'000;

struct IteratorState {
    std::string stream_arn;
    std::uint64_t generation = 0;
    // The lowest sequence the next read may return.
    std::uint64_t position = 0;
    Time expires{};
};

struct State {
    // Every stream of every region, by ARN.
    std::map<std::string, Stream, std::less<>> streams;
    std::map<std::string, IteratorState, std::less<>> iterators;
    // The live tokens by expiry, and by stream, so that neither a purge nor a delete walks them
    // all.
    std::set<std::pair<Time, std::string>> expiring;
    std::map<std::string, std::set<std::string>, std::less<>> tokens_of;
    std::uint64_t created_streams = 0;
    std::uint64_t issued_iterators = 0;
};

// One read of GetRecords: copies of the records taken and the iterator that goes on after them.
struct RecordsPage {
    std::vector<Record> records;
    std::string next_iterator;
};

class Kinesis final : public invocation::DestinationWriter {
  public:
    Kinesis(std::string account, clock::ClockHandle clock);
    Kinesis(const Kinesis&) = delete;
    Kinesis& operator=(const Kinesis&) = delete;

    // models::kinesis::stream_arn of no name: what every stream ARN of the region begins with.
    std::string region_prefix(std::string_view region) const;

    void create(std::string_view region, std::string_view name,
                std::optional<std::int64_t> shard_count, std::optional<std::string> mode);
    void remove(std::string_view arn);
    // The region's streams without their records, in ARN (so name) order.
    std::vector<Stream> list(std::string_view region) const;
    Stream describe(std::string_view arn) const;
    // The ARN of a request's "StreamName"/"StreamARN"; touches no state.
    std::string resolve(std::string_view region, const std::optional<std::string>& name,
                        const std::optional<std::string>& arn) const;
    std::string iterator(std::string_view arn, std::string_view type,
                         const std::optional<std::string>& starting_sequence,
                         std::optional<Time> timestamp);
    RecordsPage records(std::string_view region, std::string_view token, std::uint64_t limit,
                        const std::optional<std::string>& stream_arn);

    std::uint64_t lookup(std::string_view stream_arn) const override;
    void append(std::string_view stream_arn, std::uint64_t identity, std::string data,
                std::string partition_key) override;

    const std::string& account() const { return account_; }

  private:
    const std::string account_;
    const clock::ClockHandle clock_;
    mutable std::mutex mutex_;
    State state_;
};

// Issues a token for `iterator` at `now`, after purging the expired ones; the caller holds the
// state's lock. "LimitExceededException" "Local iterator limit reached" stores nothing.
std::string token(State& state, IteratorState iterator, Time now);
// Drops the stream's records past retention, oldest first.
void expire(Stream& stream, Time now);
// The stream without its records.
Stream metadata(const Stream& stream);

}  // namespace quoravin::services::kinesis
