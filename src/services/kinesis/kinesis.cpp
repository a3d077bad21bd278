/*
 * Keeps the streams, their buffered records and the live shard iterators in one State, and serves
 * writes and reads of them under one mutex. A write trims expired records, checks the room left
 * and gives the record the stream's next sequence. A read starts from a token, which maps to a
 * stream ARN, a generation and a position, and ends by issuing another token for the position
 * after the page. Nothing runs in the background: records and tokens are dropped when a later call
 * comes across them. The generation tells a stream from a later one with the same ARN.
 */
#include "services/kinesis/kinesis.hpp"

#include <algorithm>

#include "models/decimal.hpp"
#include "models/error.hpp"
#include "models/kinesis/arns.hpp"

namespace quoravin::services::kinesis {

namespace {

AwsError invalid(std::string message) {
    return AwsError::client("InvalidArgumentException", std::move(message));
}

AwsError no_stream() {
    return AwsError::client("ResourceNotFoundException", "Stream does not exist");
}

// Accepts 1 to 128 ASCII letters, digits, dots, underscores and hyphens. The ranges are spelled
// out, so the result does not depend on the locale.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

// An optional "+", then decimal digits only, within 64 bits.
std::optional<std::uint64_t> sequence_number(std::string_view text) {
    return models::decimal::parse_unsigned(text);
}

// Turns the request's iterator type into the lowest sequence the first read may return. A
// parameter that does not go with the type is refused, not ignored. The caller trims the stream
// first, so that the front record is the oldest one still retained.
std::uint64_t position(const Stream& stream, std::string_view type,
                       const std::optional<std::string>& starting,
                       const std::optional<Time>& timestamp) {
    const bool plain = !starting && !timestamp;
    if (type == "LATEST" && plain) return stream.next_sequence;
    if (type == "TRIM_HORIZON" && plain) {
        return stream.records.empty() ? stream.next_sequence : stream.records.front().sequence;
    }
    if (type == "AT_TIMESTAMP" && !starting) {
        if (!timestamp) throw invalid("Timestamp is required");
        const auto first =
            std::find_if(stream.records.begin(), stream.records.end(),
                         [&](const Record& record) { return record.arrival >= *timestamp; });
        // When no record is that recent, the iterator waits for the next one to be written, as
        // LATEST does.
        return first == stream.records.end() ? stream.next_sequence : first->sequence;
    }
    const bool at = type == "AT_SEQUENCE_NUMBER";
    if ((at || type == "AFTER_SEQUENCE_NUMBER") && !timestamp) {
        const auto n = starting ? sequence_number(*starting) : std::nullopt;
        // Only numbers already given out qualify. With records 1 to 3 written, next_sequence is 4:
        // 3 is accepted, while 0 and 4 are refused. A number whose record has since been trimmed
        // still passes, and the read then starts at the oldest record left.
        if (!n || *n < 1 || *n >= stream.next_sequence) {
            throw invalid("Invalid StartingSequenceNumber");
        }
        // AFTER the newest record gives next_sequence itself, so the first read is empty until
        // another record arrives.
        return at ? *n : *n + 1;
    }
    throw invalid("Invalid shard iterator parameters");
}

// Removes one token from all three indexes, which must agree. The iterators entry goes last
// because its key and value are used to find the other two. A stream's token set is dropped once
// empty, so tokens_of holds no leftovers.
void forget(State& state, std::map<std::string, IteratorState, std::less<>>::iterator found) {
    state.expiring.erase({found->second.expires, found->first});
    if (auto of = state.tokens_of.find(found->second.stream_arn); of != state.tokens_of.end()) {
        of->second.erase(found->first);
        if (of->second.empty()) state.tokens_of.erase(of);
    }
    state.iterators.erase(found);
}

}  // namespace

void expire(Stream& stream, Time now) {
    // A record exactly 86400 seconds old is already dropped. The loop stops at the first younger
    // record, and buffered_bytes must shrink with each one removed because append checks it
    // against the limit.
    while (!stream.records.empty() && stream.records.front().arrival + retention <= now) {
        stream.buffered_bytes -= stream.records.front().size();
        stream.records.pop_front();
    }
}

// Copies field by field so that callers holding the lock never copy the record buffer. A field
// added to Stream has to be added here too, or list and describe will return its default.
Stream metadata(const Stream& stream) {
    Stream out;
    out.arn = stream.arn;
    out.name = stream.name;
    out.generation = stream.generation;
    out.next_sequence = stream.next_sequence;
    out.buffered_bytes = stream.buffered_bytes;
    out.created = stream.created;
    return out;
}

std::string token(State& state, IteratorState iterator, Time now) {
    // The set is ordered by expiry first, so the earliest token is at the front and the purge ends
    // at the first live one. Purging before the limit check means that expired tokens do not count
    // against it.
    while (!state.expiring.empty() && state.expiring.begin()->first <= now) {
        forget(state, state.iterators.find(state.expiring.begin()->second));
    }
    if (state.iterators.size() >= max_iterators) {
        throw AwsError::client("LimitExceededException", "Local iterator limit reached");
    }
    // The number is one past the count issued so far: the first token for generation 1 is
    // "local-1-1". The count never goes down, so a token's text is not used again after it
    // expires.
    auto text = "local-" + std::to_string(iterator.generation) + "-" +
                std::to_string(state.issued_iterators + 1);
    // Everything that allocates happens before the counter moves, so a failure issues nothing.
    auto& tokens = state.tokens_of[iterator.stream_arn];
    // Read out before the iterator is moved into the map.
    const auto expires = iterator.expires;
    state.expiring.emplace(expires, text);
    tokens.insert(text);
    state.iterators.emplace(text, std::move(iterator));
    ++state.issued_iterators;
    return text;
}

Kinesis::Kinesis(std::string account, clock::ClockHandle clock)
    : account_(std::move(account)), clock_(std::move(clock)) {}

std::string Kinesis::region_prefix(std::string_view region) const {
    return models::kinesis::stream_arn(region, account_, "");
}

void Kinesis::create(std::string_view region, std::string_view name,
                     std::optional<std::int64_t> shard_count, std::optional<std::string> mode) {
    if (!valid_name(name)) throw invalid("Invalid stream name");
    const auto chosen = mode.value_or("PROVISIONED");
    // ON_DEMAND must come without a shard count, and PROVISIONED, which is also the default, needs
    // a count of exactly 1. A request with neither mode nor count is therefore refused.
    const bool on_demand = chosen == "ON_DEMAND" && !shard_count;
    const bool provisioned = chosen == "PROVISIONED" && shard_count && *shard_count == 1;
    if (!on_demand && !provisioned) {
        throw invalid(
            "Local Kinesis supports one provisioned shard or ON_DEMAND without ShardCount");
    }
    auto arn = region_prefix(region) + std::string(name);
    std::lock_guard lock(mutex_);
    if (state_.streams.contains(arn)) {
        throw AwsError::client("ResourceInUseException", "Stream already exists");
    }
    Stream stream;
    stream.arn = arn;
    stream.name = std::string(name);
    // Drawn from a counter shared by all streams, so a stream recreated under an old ARN gets a
    // generation that no earlier stream had.
    stream.generation = state_.created_streams + 1;
    stream.created = clock_->now();
    state_.streams.emplace(std::move(arn), std::move(stream));
    ++state_.created_streams;
}

void Kinesis::remove(std::string_view arn) {
    std::lock_guard lock(mutex_);
    const auto found = state_.streams.find(arn);
    if (found == state_.streams.end()) throw no_stream();
    state_.streams.erase(found);
    const auto tokens = state_.tokens_of.find(arn);
    if (tokens == state_.tokens_of.end()) return;
    // Each iterator is looked up first because its expiry is part of the key in expiring. Calling
    // forget here would erase from the very set this loop walks; the whole set is dropped after
    // the loop instead.
    for (const auto& text : tokens->second) {
        const auto iterator = state_.iterators.find(text);
        state_.expiring.erase({iterator->second.expires, text});
        state_.iterators.erase(iterator);
    }
    state_.tokens_of.erase(tokens);
}

std::vector<Stream> Kinesis::list(std::string_view region) const {
    const auto prefix = region_prefix(region);
    std::vector<Stream> out;
    std::lock_guard lock(mutex_);
    // ARNs of one region share a prefix and so lie next to each other in the ordered map; the scan
    // starts at the first and ends at the first ARN without it.
    for (auto at = state_.streams.lower_bound(prefix);
         at != state_.streams.end() && at->first.starts_with(prefix); ++at) {
        out.push_back(metadata(at->second));
    }
    return out;
}

Stream Kinesis::describe(std::string_view arn) const {
    std::lock_guard lock(mutex_);
    const auto found = state_.streams.find(arn);
    if (found == state_.streams.end()) throw no_stream();
    return metadata(found->second);
}

// When both are given they must name the same stream. The stream need not exist: the calls that
// take the ARN check that.
std::string Kinesis::resolve(std::string_view region, const std::optional<std::string>& name,
                             const std::optional<std::string>& arn) const {
    if (!name && !arn) throw invalid("StreamName or StreamARN is required");
    const auto prefix = region_prefix(region);
    if (!arn) return prefix + *name;
    if (!arn->starts_with(prefix) || (name && prefix + *name != *arn)) {
        throw invalid("Stream must belong to this account and region");
    }
    return *arn;
}

std::string Kinesis::iterator(std::string_view arn, std::string_view type,
                              const std::optional<std::string>& starting_sequence,
                              std::optional<Time> timestamp) {
    std::lock_guard lock(mutex_);
    const auto found = state_.streams.find(arn);
    if (found == state_.streams.end()) throw no_stream();
    auto& stream = found->second;
    // Trimming comes before the position is worked out, so TRIM_HORIZON does not start at a record
    // past retention.
    expire(stream, clock_->now());
    IteratorState issued{stream.arn, stream.generation,
                         position(stream, type, starting_sequence, timestamp),
                         clock_->now() + iterator_lifetime};
    return token(state_, std::move(issued), clock_->now());
}

// Reads one page and issues a token for what follows, even when the page is empty. The presented
// token stays valid until it expires, so a client can repeat a read with it.
RecordsPage Kinesis::records(std::string_view region, std::string_view presented,
                             std::uint64_t limit, const std::optional<std::string>& stream_arn) {
    if (limit < 1 || limit > max_read_records) {
        throw invalid("Limit must be between 1 and 10000");
    }
    const auto now = clock_->now();
    std::lock_guard lock(mutex_);
    const auto found = state_.iterators.find(presented);
    if (found == state_.iterators.end()) throw invalid("Invalid shard iterator");
    if (found->second.expires <= now) {
        // The token is dropped as it is reported, so presenting it a second time gives "Invalid
        // shard iterator" instead.
        forget(state_, found);
        throw AwsError::client("ExpiredIteratorException", "Shard iterator expired");
    }
    const auto iterator = found->second;
    if (!iterator.stream_arn.starts_with(region_prefix(region)) ||
        (stream_arn && *stream_arn != iterator.stream_arn)) {
        throw invalid("Iterator belongs to another stream or region");
    }
    const auto held = state_.streams.find(iterator.stream_arn);
    if (held == state_.streams.end() || held->second.generation != iterator.generation) {
        throw no_stream();
    }
    auto& stream = held->second;
    expire(stream, now);
    RecordsPage page;
    std::uint64_t next = iterator.position;
    if (!stream.records.empty()) {
        const auto front = stream.records.front().sequence;
        // Sequences in the buffer are consecutive, because append counts up by one and trimming
        // removes only from the front, so the distance from the front is an index. With the front
        // at 5, position 7 starts at index 2. Position 3, already trimmed, starts at index 0.
        const auto start = next < front ? 0 : next - front;
        std::uint64_t bytes = 0;
        for (auto at = start; at < stream.records.size() && page.records.size() < limit; ++at) {
            const auto& record = stream.records[at];
            // A record that would pass the byte limit is left for the next page. One record is at
            // most 1 MiB and the limit is 10 MiB, so the first always fits and a reader cannot get
            // stuck.
            if (bytes + record.size() > max_read_bytes) break;
            bytes += record.size();
            page.records.push_back(record);
        }
        // An empty page leaves the position as it was, so polling at the end of the stream misses
        // nothing.
        if (!page.records.empty()) next = page.records.back().sequence + 1;
    }
    page.next_iterator = token(
        state_,
        IteratorState{iterator.stream_arn, iterator.generation, next, now + iterator_lifetime},
        now);
    return page;
}

// The generation returned is the identity that append expects. If the stream is deleted or
// recreated between the two calls, append refuses the record.
std::uint64_t Kinesis::lookup(std::string_view stream_arn) const {
    return describe(stream_arn).generation;
}

void Kinesis::append(std::string_view stream_arn, std::uint64_t identity, std::string data,
                     std::string partition_key) {
    if (data.size() > max_record_bytes) throw invalid("Record exceeds local 1 MiB limit");
    // The payload is moved into shared storage before the lock is taken, which keeps that
    // allocation out of the critical section.
    auto shared = std::make_shared<const std::string>(std::move(data));
    std::lock_guard lock(mutex_);
    const auto found = state_.streams.find(stream_arn);
    if (found == state_.streams.end() || found->second.generation != identity) throw no_stream();
    auto& stream = found->second;
    const auto now = clock_->now();
    // Trimming first lets expired records make room. The byte limit holds 64 records of 1 MiB; the
    // 65th is refused, as is any record once 100000 are held.
    expire(stream, now);
    if (stream.buffered_bytes + shared->size() > max_stream_bytes ||
        stream.records.size() >= max_stream_records) {
        throw AwsError::client("ProvisionedThroughputExceededException",
                               "Local stream buffer is full");
    }
    // Taken before the pointer is moved into the record. The counters below change only after the
    // push succeeds, so a failed push uses up no sequence number.
    const auto size = shared->size();
    stream.records.push_back(
        Record{std::move(shared), std::move(partition_key), stream.next_sequence, now});
    ++stream.next_sequence;
    stream.buffered_bytes += size;
}

}  // namespace quoravin::services::kinesis
