// The DynamoDB Streams API of the DynamoDB streaming component, and the two reads behind the stream
// source: each finds the stream through the registry, takes the log's lock for one step and builds
// its answer (tokens, pages) after letting it go.
#include <fmt/format.h>

#include <algorithm>

#include "models/dynamodb/arns.hpp"
#include "models/dynamodb/stream_messages.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/streams/component.hpp"
#include "services/dynamodb/streams/iterators.hpp"
#include "services/dynamodb/streams/streams.hpp"

namespace quoravin::services::dynamodb {

// Names unique in the folder, whose sources may be compiled as one unit.
namespace {

namespace stream_messages = models::dynamodb::messages::streams;
using streams::iterators::IteratorToken;

constexpr std::int64_t streams_per_page = 100;
constexpr std::int64_t records_per_page = 1000;
constexpr std::int64_t most_records_per_page = 1000;
// Compared with "at least", so an iterator exactly 900 seconds old has already expired.
constexpr auto iterator_age = std::chrono::seconds(900);

// A negative limit becomes 0. Cast directly, -1 would turn into the largest size and lift the
// limit.
std::size_t stream_count(std::int64_t limit) {
    return static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
}

}  // namespace

stream_records::StreamPage Streaming::list_streams(
    const Region& region, const stream_records::ListStreams& request) const {
    // A stream's ARN begins with its table's, so a region's streams, and a table's, are
    // neighbours in ARN order.
    auto prefix = models::dynamodb::table_arn(region.name(), state_.account(), "");
    // The trailing "/stream/" closes the table name: the prefix for "Music" does not match streams
    // of a table called "Music2".
    if (request.table_name) prefix += *request.table_name + "/stream/";
    auto [summaries, more] =
        state_.streams()->summaries(region, prefix, request.exclusive_start_stream_arn,
                                    stream_count(request.limit.value_or(streams_per_page)));
    stream_records::StreamPage page;
    page.streams = std::move(summaries);
    // The marker is the last stream returned, and the next request passes it as its exclusive
    // start. A limit of 0 can leave the page empty, where back() would be undefined.
    if (more && !page.streams.empty())
        page.last_evaluated_stream_arn = page.streams.back().stream_arn;
    return page;
}

// Fills in the stream's origin before taking the lock, then reads status and shards under it. The
// start shard, the filter and the limit apply in that order.
stream_records::StreamDescription Streaming::describe_stream(
    const Region& region, const stream_records::DescribeStream& request) const {
    const auto log = state_.streams()->find(region, request.stream_arn);
    const auto& origin = log->origin();
    stream_records::StreamDescription out;
    out.stream_arn = origin.arn;
    out.stream_label = origin.label;
    out.view_type = origin.view_type;
    out.created = origin.created;
    out.table_name = origin.table;
    out.key_schema = *origin.key_schema;
    const auto limit = stream_count(request.limit.value_or(streams_per_page));
    bool more = false;
    {
        // Status and shard list are read under one lock, so they describe the same moment.
        auto locked = streams::log::lock(log);
        out.status = locked->status;
        for (const auto& shard : locked->shards) {
            // Ids compare as text, and the start shard itself is skipped. This continues a listing
            // correctly as long as the log holds its shards in id order.
            if (request.exclusive_start_shard_id && shard.id <= *request.exclusive_start_shard_id) {
                continue;
            }
            // The filter names a parent: what passes are the children of that shard, not the shard
            // itself.
            if (request.shard_filter && shard.parent != request.shard_filter) continue;
            // Tested after the skips, so a further page is announced only when another matching
            // shard exists. With a limit of 2, two matches end the listing and a third sets the
            // flag.
            if (out.shards.size() == limit) {
                more = true;
                break;
            }
            out.shards.push_back(shard.described());
        }
    }
    if (more && !out.shards.empty()) out.last_evaluated_shard_id = out.shards.back().shard_id;
    return out;
}

std::string Streaming::shard_iterator(const Region& region,
                                      const stream_records::ShardIteratorRequest& request) const {
    const auto log = state_.streams()->find(region, request.stream_arn);
    // The lock is a temporary that ends with this statement, so the token is sealed after its
    // release.
    const auto after = streams::log::lock(log)->position(request.shard_id, request.position);
    // The token keeps milliseconds, so the time is cut to them here; rounding down means an
    // iterator can expire up to a millisecond early, not late.
    const auto issued = std::chrono::floor<std::chrono::milliseconds>(state_.clock()->now());
    return IteratorToken{request.stream_arn, request.shard_id, after, issued}.encode(
        state_.streams()->key());
}

// Refusals come in a fixed order: limit, token, age, then stream and shard. A limit of 1001 is
// therefore reported even when the iterator is invalid as well.
stream_records::RecordsPage Streaming::get_records(
    const Region& region, const stream_records::RecordsRequest& request) const {
    const auto limit = request.limit.value_or(records_per_page);
    if (limit > most_records_per_page) throw stream_messages::too_many_operations();
    const auto token = IteratorToken::decode(request.shard_iterator, state_.streams()->key());
    // One clock reading serves both the age test and the next token.
    const auto now = state_.clock()->now();
    if (now - token.issued >= iterator_age) throw stream_messages::expired_iterator();
    const auto log = state_.streams()->find(region, token.stream_arn);
    // Besides the record count, this read is bounded by the configured read size.
    auto read = streams::log::lock(log)->read(token.shard_id, stream_count(limit), token.after,
                                              state_.limits().stream_read_size);
    stream_records::RecordsPage page;
    page.records = std::move(read.records);
    // No next iterator means that the shard has been read to its end. Otherwise the new token
    // carries the position reached and a fresh issue time, so each page restarts the 900 seconds.
    if (read.more) {
        page.next_shard_iterator = IteratorToken{token.stream_arn, token.shard_id, read.position,
                                                 std::chrono::floor<std::chrono::milliseconds>(now)}
                                       .encode(state_.streams()->key());
    }
    return page;
}

// Returns the whole shard list without paging, copied under the lock so that a roll-over can't
// change it halfway.
std::vector<stream_records::ShardDescription> Streaming::stream_shards(const Region& region,
                                                                       std::string_view arn) const {
    const auto log = state_.streams()->find(region, arn);
    std::vector<stream_records::ShardDescription> out;
    auto locked = streams::log::lock(log);
    out.reserve(locked->shards.size());
    for (const auto& shard : locked->shards) out.push_back(shard.described());
    return out;
}

stream_records::ShardBatch Streaming::read_shard(const Region& region, std::string_view arn,
                                                 std::string_view shard_id,
                                                 const stream_records::StartingPosition& start,
                                                 std::size_t limit) const {
    const auto log = state_.streams()->find(region, arn);
    streams::log::ShardRead read;
    {
        auto locked = streams::log::lock(log);
        // The starting position is resolved and read under the same lock. With two locks, records
        // written or trimmed in between could shift what LATEST or TRIM_HORIZON meant. No size
        // bound applies here, just the record count.
        read = locked->read(shard_id, limit, locked->position(shard_id, start), std::nullopt);
    }
    // The hash key's name goes along so that the caller can pick the partition key out of each
    // record's keys.
    return stream_records::ShardBatch{read.position, std::move(read.records),
                                      log->origin().key_schema->hash.name, !read.more};
}

}  // namespace quoravin::services::dynamodb
