/*
 * Keeps a stream's records in a chain of shards, each new one naming its predecessor as parent.
 * `advance` applies the passage of time: it rotates the open shard, then drops what has outlived
 * the retention. For reading, `position` turns a starting point into an exclusive number, `read`
 * returns the records numbered above it, and the position it hands back starts the next read.
 * Dropped records are parked per thread until `release_expired` frees them.
 */
#include "services/dynamodb/stream_log/log.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "models/dynamodb/stream_messages.hpp"
#include "models/hex.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::streams::log {

namespace messages = models::dynamodb::messages::streams;
using models::dynamodb::streams::SequenceNumber;

namespace {

std::vector<RecordPtr>& expired_here() {
    // One list per thread, so `release_expired` must run on the thread that expired the records.
    // This lets a caller free them after giving up the log's lock.
    thread_local std::vector<RecordPtr> expired;
    return expired;
}

}  // namespace

void expire(RecordPtr record) { expired_here().push_back(std::move(record)); }

void release_expired() {
    auto& expired = expired_here();
    if (!expired.empty()) expired.clear();
}

std::string Shard::id_of(std::string_view arn, WallTime opened) {
    const auto ms = clock::millis(opened);
    const auto checked = fmt::format("{}/{}", arn, ms);
    const auto crc = ::crc32(0L, reinterpret_cast<const Bytef*>(checked.data()),
                             static_cast<uInt>(checked.size()));
    // Padding to 20 digits makes ids sort as text by opening time: 1700000000000 ms gives
    // "shardId-00000001700000000000-" and then the checksum, which also covers the ARN.
    return fmt::format("shardId-{:020}-{}", ms, models::hex::number(crc, 8));
}

Shard Shard::open(std::string_view arn, WallTime opened, std::optional<std::string> parent,
                  std::uint64_t starting) {
    Shard out;
    out.id = id_of(arn, opened);
    out.parent = std::move(parent);
    out.opened = opened;
    out.starting = starting;
    return out;
}

void Shard::close(WallTime at) {
    ending = records.empty() ? horizon() : records.back()->sequence_number;
    closed_at = at;
}

void Shard::append(RecordPtr record) {
    // `oldest` mirrors the front record's creation time, so `trim` can return without touching a
    // record. It is meaningless while the shard is empty.
    if (records.empty()) oldest = record->created;
    bytes += record->size_bytes;
    records.push_back(std::move(record));
}

void Shard::trim(WallTime cutoff) {
    if (records.empty() || oldest > cutoff) return;
    do {
        // The number and size are read before the record is moved out. `trimmed_through` lets
        // readers tell a dropped record from one that never existed.
        trimmed_through = records.front()->sequence_number;
        bytes -= records.front()->size_bytes;
        expire(std::move(records.front()));
        records.pop_front();
    } while (!records.empty() && records.front()->created <= cutoff);
    if (!records.empty()) oldest = records.front()->created;
}

ShardDescription Shard::described() const {
    ShardDescription out{id, parent, starting, std::nullopt};
    if (!is_open()) out.ending = ending;
    return out;
}

StreamLog::StreamLog(StreamOrigin origin_in, std::uint64_t first,
                     std::shared_ptr<footprint::Footprint> footprint)
    : origin(std::move(origin_in)), charge(std::move(footprint)) {
    shards.push_back(Shard::open(origin.arn, origin.created, std::nullopt, first));
}

std::uint64_t StreamLog::bytes() const {
    std::uint64_t out = 0;
    for (const auto& shard : shards) out += shard.bytes;
    return out;
}

void StreamLog::advance(WallTime now, Sequence& sequence) {
    // Catches up over any idle time, one period per pass. With a shard opened at 0 and now at 2.5
    // periods, shards close at 1 and 2 periods and the last stays open from 2. A disabled stream's
    // last shard is closed, so it gets no successor.
    while (!shards.empty() && shards.back().is_open() &&
           now >= shards.back().opened + rotation_period) {
        const auto boundary = shards.back().opened + rotation_period;
        shards.back().close(boundary);
        auto parent = shards.back().id;
        shards.push_back(Shard::open(origin.arn, boundary, std::move(parent), draw(sequence)));
    }
    // Comes after the rotation, so a shard just closed at a long-past boundary can go in the same
    // call. Once a stream is disabled its shards all age out, and `shards` may become empty.
    const auto cutoff = now - retention;
    for (auto shard = shards.begin(); shard != shards.end();) {
        if (shard->closed_at && *shard->closed_at <= cutoff) {
            for (auto& record : shard->records) expire(std::move(record));
            shard = shards.erase(shard);
        } else {
            shard->trim(cutoff);
            ++shard;
        }
    }
    charge.hold(bytes());
}

const Shard& StreamLog::shard(std::string_view id) const {
    // A log holds the shards of one day: a handful.
    for (const auto& shard : shards) {
        if (shard.id == id) return shard;
    }
    throw messages::shard_not_found();
}

std::uint64_t StreamLog::position(std::string_view shard_id, const StartingPosition& start) const {
    const auto& found = shard(shard_id);
    switch (start.type) {
        case ShardIteratorType::TRIM_HORIZON:
            return found.horizon();
        case ShardIteratorType::LATEST:
            return found.records.empty() ? found.horizon() : found.records.back()->sequence_number;
        case ShardIteratorType::AT_SEQUENCE_NUMBER:
        case ShardIteratorType::AFTER_SEQUENCE_NUMBER:
            break;
    }
    // The request layer has refused a missing number.
    const auto number = start.sequence_number.value_or(SequenceNumber{});
    // An open shard has no upper bound yet, so a number not reached so far is accepted.
    if (number.value < found.starting || (!found.is_open() && number.value > found.ending)) {
        throw messages::sequence_outside_shard(number, shard_id);
    }
    unsigned __int128 after = number.value;
    // AT includes the named record, so it steps back by one: AT 57 gives 56, AFTER 57 gives 57. If
    // 57 was the last one trimmed, AT is refused while AFTER goes on with the next record. Zero is
    // left alone, as it would wrap.
    if (start.type == ShardIteratorType::AT_SEQUENCE_NUMBER && after > 0) --after;
    if (found.trimmed_through && after < *found.trimmed_through) throw messages::trimmed();
    // No record is ever numbered past 64 bits, so a larger position reads as the largest.
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    return after > largest ? largest : static_cast<std::uint64_t>(after);
}

ShardRead StreamLog::read(std::string_view shard_id, std::size_t limit, std::uint64_t position,
                          std::optional<std::uint64_t> budget) const {
    const auto& found = shard(shard_id);
    if (found.trimmed_through && *found.trimmed_through > position) throw messages::trimmed();
    // The binary search relies on records lying in ascending number order, which holds when each
    // number is drawn and appended under one lock.
    auto next = std::upper_bound(found.records.begin(), found.records.end(), position,
                                 [](std::uint64_t after, const RecordPtr& record) {
                                     return after < record->sequence_number;
                                 });
    ShardRead out;
    out.records.reserve(
        std::min<std::size_t>(limit, static_cast<std::size_t>(found.records.end() - next)));
    std::uint64_t taken = 0;
    for (; next != found.records.end() && out.records.size() < limit; ++next) {
        // Tested before a record is added, so the last one may overshoot: with a budget of 100 and
        // records of 60 bytes, two are returned. Any budget above zero yields at least one
        // available record, so a large record cannot stall a reader.
        if (budget && taken >= *budget) break;
        taken += (*next)->size_bytes;
        out.records.push_back(*next);
    }
    // An empty read keeps the caller's position, so the next one resumes from the same place.
    out.position = out.records.empty() ? position : out.records.back()->sequence_number;
    // An open shard reports more even when nothing is left, since records may still arrive; a
    // closed one stops once its last record is returned.
    out.more = found.is_open() || next != found.records.end();
    return out;
}

}  // namespace quoravin::services::dynamodb::streams::log
