// Removing events from streams: by time (retention) and by order (eviction), and the whole-state
// expiry rule.
#include "services/logs/book.hpp"

#include <algorithm>

#include "services/logs/book_parts.hpp"

namespace quoravin::services::logs {

using namespace book_parts;
using models::logs::Chunk;
using models::logs::ChunkPtr;
using models::logs::LogGroup;
using models::logs::LogStream;

namespace {

// The stream with the events for which `removed` holds taken out; whole chunks are kept or
// dropped by their bounds, `inside` cuts the others.
template <class Whole, class None, class Removed>
StreamPtr without(const StreamPtr& stream, Whole whole, None none, Removed removed) {
    // `none` is asked before `whole`, and a chunk it accepts is shared with the old stream by
    // pointer. Chunks keep their relative order, whichever way each is handled.
    std::vector<ChunkPtr> chunks;
    bool changed = false;
    for (const auto& chunk : stream->chunks) {
        if (none(*chunk)) {
            chunks.push_back(chunk);
            continue;
        }
        // Set before any event is looked at, so getting the same stream pointer back means that
        // `none` held for every chunk.
        changed = true;
        if (whole(*chunk)) continue;
        std::vector<models::logs::StoredLogEvent> kept;
        for (const auto& event : chunk->events) {
            if (!removed(event)) kept.push_back(event);
        }
        // A null result is not stored, so the rebuilt list holds no null pointers.
        if (auto rest = Chunk::of(std::move(kept))) chunks.push_back(std::move(rest));
    }
    if (!changed) return stream;
    return LogStream::make(stream->created, std::move(chunks));
}

}  // namespace

// An event exactly at the cutoff stays. With a cutoff of 100, a chunk spanning 40 to 99 is
// dropped, one spanning 100 to 180 is shared, and one spanning 90 to 110 is rebuilt from its
// events at 100 or later. Each chunk is tested, so this does not rely on time order.
StreamPtr cut_stream(const StreamPtr& stream, std::int64_t cutoff) {
    return without(
        stream, [&](const Chunk& chunk) { return chunk.max_timestamp < cutoff; },
        [&](const Chunk& chunk) { return chunk.min_timestamp >= cutoff; },
        [&](const models::logs::StoredLogEvent& event) { return event.timestamp < cutoff; });
}

// `through` is inclusive. With chunks of orders 1-4, 5-8 and 9-12 and `through` 6, the first goes,
// the second is rebuilt with 7 and 8, and the third is shared.
StreamPtr evict_stream(const StreamPtr& stream, std::uint64_t through) {
    // The binary search below needs chunk orders that ascend; without both flags every chunk is
    // tested instead.
    if (stream->sorted && stream->orders_ascending) {
        // The events evicted are those of the first chunks: the others are not visited.
        const auto& chunks = stream->chunks;
        const auto first = std::partition_point(
            chunks.begin(), chunks.end(),
            [&](const ChunkPtr& chunk) { return chunk->max_order <= through; });
        std::vector<ChunkPtr> removed(chunks.begin(), first);
        std::vector<ChunkPtr> added;
        auto rest = first;
        // The search stopped here because this chunk's highest order is above `through`, so a
        // lowest order at or below it means the cut falls inside. The old chunk counts as removed
        // and its remainder as added.
        if (rest != chunks.end() && (*rest)->min_order <= through) {
            removed.push_back(*rest);
            std::vector<models::logs::StoredLogEvent> kept;
            for (const auto& event : (*rest)->events) {
                if (event.order > through) kept.push_back(event);
            }
            added.push_back(Chunk::of(std::move(kept)));  // never empty: the chunk's last stays
            ++rest;
        }
        if (removed.empty()) return stream;
        std::vector<ChunkPtr> left;
        left.reserve(added.size() + static_cast<std::size_t>(chunks.end() - rest));
        left.insert(left.end(), added.begin(), added.end());
        left.insert(left.end(), rest, chunks.end());
        return LogStream::shrunk(*stream, std::move(left), removed, added);
    }
    return without(
        stream, [&](const Chunk& chunk) { return chunk.max_order <= through; },
        [&](const Chunk& chunk) { return chunk.min_order > through; },
        [&](const models::logs::StoredLogEvent& event) { return event.order <= through; });
}

// Lasting events go up to `lasting_through`, the others up to `through`. With `through` 8 and
// `lasting_through` 5, everything up to 5 goes, then orders 6 to 8 lose only their events that are
// not lasting.
StreamPtr evict_stream(const StreamPtr& stream, std::uint64_t through,
                       std::uint64_t lasting_through) {
    if (lasting_through == through) return evict_stream(stream, through);
    const auto low = std::min(through, lasting_through);
    const auto high = std::max(through, lasting_through);
    // Everything up to the lower bound goes as in any eviction; past it, one kind of event only.
    const auto evicted = evict_stream(stream, low);
    const auto only_lasting = [](const Chunk& chunk) {
        return chunk.lasting_bytes == chunk.document_bytes;
    };
    return without(
        evicted,
        [&](const Chunk& chunk) {
            // A chunk holding one kind of event is judged by that kind's own limit; a mixed chunk
            // between the limits is decided event by event.
            return chunk.max_order <= low ||
                   (chunk.lasting_bytes == 0 && chunk.max_order <= through) ||
                   (only_lasting(chunk) && chunk.max_order <= lasting_through);
        },
        [&](const Chunk& chunk) {
            return chunk.min_order > high ||
                   (chunk.lasting_bytes == 0 && chunk.min_order > through) ||
                   (only_lasting(chunk) && chunk.min_order > lasting_through);
        },
        [&](const models::logs::StoredLogEvent& event) {
            return event.order <= (event.lasting ? lasting_through : through);
        });
}

void expire(LogsState& state, std::int64_t now) {
    for (auto& [region, groups] : state.regions) {
        for (auto& [name, group] : groups) {
            if (!group->settings.retention) continue;
            const auto cutoff = saturated_sub(now, *group->settings.retention * day_ms);
            // The trimmed copy replaces the group's pointer, so whoever still holds the old group
            // sees its streams unchanged. Groups without a retention are skipped and keep their
            // events whatever their age.
            auto copy = std::make_shared<LogGroup>(*group);
            for (auto& [stream_name, stream] : copy->streams) stream = cut_stream(stream, cutoff);
            group = std::move(copy);
        }
    }
    // Queries have one fixed lifetime, apart from any group's retention; one created exactly at
    // this cutoff stays.
    const auto cutoff = saturated_sub(now, query_lifetime_ms);
    std::erase_if(state.queries, [&](const auto& query) {
        return query.second->at("created").template get<std::int64_t>() < cutoff;
    });
}

}  // namespace quoravin::services::logs
