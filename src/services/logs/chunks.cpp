/*
 * Adds events to a stream by building new chunks beside the untouched ones, and finds and walks
 * places in it. with_events sorts an unsorted stream whole, appends a batch that starts at or
 * after the last key, and merges any other into the chunks it overlaps. Events of equal key keep
 * their order, those already held before new ones. The place functions rely on sorted events and
 * on no chunk being empty.
 */
#include "services/logs/chunks.hpp"

#include <algorithm>
#include <iterator>

namespace quoravin::services::logs {

using models::logs::Chunk;
using models::logs::ChunkPtr;
using models::logs::key_of;
using models::logs::LogStream;
using models::logs::StreamPtr;

namespace {

bool key_less(const StoredLogEvent& a, const StoredLogEvent& b) { return key_of(a) < key_of(b); }

// Appends `events` to `chunks` in chunks of at most chunk_events.
void rechunk(std::vector<ChunkPtr>& chunks, std::vector<StoredLogEvent> events) {
    // No events give no chunk, so this adds no empty one. With a limit of n, 2n + 1 events give
    // chunks of n, n and 1.
    for (std::size_t at = 0; at < events.size(); at += models::logs::chunk_events) {
        const auto end = std::min(events.size(), at + models::logs::chunk_events);
        chunks.push_back(Chunk::of({std::make_move_iterator(events.begin() + at),
                                    std::make_move_iterator(events.begin() + end)}));
    }
}

}  // namespace

StreamPtr with_events(const StreamPtr& stream, std::vector<StoredLogEvent> batch) {
    if (batch.empty()) return stream;
    if (!std::is_sorted(batch.begin(), batch.end(), key_less)) {
        std::stable_sort(batch.begin(), batch.end(), key_less);
    }
    std::vector<ChunkPtr> chunks;
    if (!stream->sorted) {
        // Left unsorted by an append that did not sort: sorted whole, this once.
        std::vector<StoredLogEvent> all;
        all.reserve(stream->event_count + batch.size());
        for (const auto& chunk : stream->chunks) {
            all.insert(all.end(), chunk->events.begin(), chunk->events.end());
        }
        std::move(batch.begin(), batch.end(), std::back_inserter(all));
        std::stable_sort(all.begin(), all.end(), key_less);
        rechunk(chunks, std::move(all));
        return LogStream::make(stream->created, std::move(chunks));
    }
    const auto& existing = stream->chunks;
    // The first chunk whose last event comes after the batch's first.
    const auto first = std::partition_point(
        existing.begin(), existing.end(),
        [&](const ChunkPtr& c) { return !(key_of(batch.front()) < key_of(c->events.back())); });
    if (first == existing.end()) {
        // An append: the last chunk is filled up, the rest goes into new chunks.
        chunks.reserve(existing.size() + batch.size() / models::logs::chunk_events + 1);
        chunks.assign(existing.begin(), existing.end());
        std::size_t taken = 0;
        // With room for 3 and a batch of 5, three events go into a new chunk that replaces the
        // last one in this list, and two are left for rechunk. The stream passed in keeps its old
        // chunk.
        if (!chunks.empty() && chunks.back()->events.size() < models::logs::chunk_events) {
            taken =
                std::min(batch.size(), models::logs::chunk_events - chunks.back()->events.size());
            chunks.back() =
                Chunk::extended(*chunks.back(), {std::make_move_iterator(batch.begin()),
                                                 std::make_move_iterator(batch.begin() + taken)});
        }
        // The index of the first changed chunk. With 4 chunks and the last one filled up, it is 3
        // and one chunk is replaced; with the last one already full, it is 4 and none is.
        const auto from = existing.size() - (taken > 0 ? 1 : 0);
        batch.erase(batch.begin(), batch.begin() + taken);
        rechunk(chunks, std::move(batch));
        const auto added = chunks.size() - from;
        return LogStream::spliced(*stream, std::move(chunks), from, existing.size() - from, added);
    }
    // A merge with the chunks from `first` up to the first that begins after the batch's last
    // event (at least one, so that the batch joins a chunk rather than standing alone).
    auto last = std::partition_point(first, existing.end(), [&](const ChunkPtr& c) {
        return !(key_of(batch.back()) < key_of(c->events.front()));
    });
    // The batch lies in the gap before first. Between chunks of keys 1 to 3 and 8 to 9, a 5 finds
    // the second chunk for both bounds, and the merge gives 5, 8, 9.
    if (last == first) ++last;
    std::vector<StoredLogEvent> touched;
    for (auto each = first; each != last; ++each) {
        touched.insert(touched.end(), (*each)->events.begin(), (*each)->events.end());
    }
    std::vector<StoredLogEvent> merged;
    merged.reserve(touched.size() + batch.size());
    // touched holds copies, so moving out of it leaves the shared chunks whole. On equal keys the
    // merge takes the existing events first.
    std::merge(std::make_move_iterator(touched.begin()), std::make_move_iterator(touched.end()),
               std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()),
               std::back_inserter(merged), key_less);
    chunks.reserve(existing.size() + merged.size() / models::logs::chunk_events + 1);
    chunks.assign(existing.begin(), first);
    const auto from = chunks.size();
    rechunk(chunks, std::move(merged));
    const auto added = chunks.size() - from;
    chunks.insert(chunks.end(), last, existing.end());
    return LogStream::spliced(*stream, std::move(chunks), from,
                              static_cast<std::size_t>(last - first), added);
}

StreamPtr sorted(const StreamPtr& stream) {
    if (stream->sorted) return stream;
    std::vector<StoredLogEvent> all;
    all.reserve(stream->event_count);
    for (const auto& chunk : stream->chunks) {
        all.insert(all.end(), chunk->events.begin(), chunk->events.end());
    }
    std::stable_sort(all.begin(), all.end(), key_less);
    std::vector<ChunkPtr> chunks;
    rechunk(chunks, std::move(all));
    return LogStream::make(stream->created, std::move(chunks));
}

// In keys 1, 3, 3, 5 the key 3 gives the first 3, and with after set the 5.
Place place_of(const LogStream& stream, const EventKey& key, bool after) {
    const auto below = [&](const StoredLogEvent& event) {
        return after ? !(key < key_of(event)) : key_of(event) < key;
    };
    const auto& chunks = stream.chunks;
    const auto chunk = std::partition_point(
        chunks.begin(), chunks.end(), [&](const ChunkPtr& c) { return below(c->events.back()); });
    if (chunk == chunks.end()) return {chunks.size(), 0};
    const auto& events = (*chunk)->events;
    // The chunk's last event is not below the key, so this search stops inside the chunk.
    const auto event = std::partition_point(events.begin(), events.end(), below);
    return {static_cast<std::size_t>(chunk - chunks.begin()),
            static_cast<std::size_t>(event - events.begin())};
}

void step_forward(const LogStream& stream, Place& place) {
    // After the last event the place becomes the end as place_of gives it. The end has no chunk to
    // look into, so the caller must not step forward from there.
    if (++place.event == stream.chunks[place.chunk]->events.size()) {
        ++place.chunk;
        place.event = 0;
    }
}

// From the end of a stream with events this goes to the last event, so a backward walk has to stop
// when it reaches the end or it starts over. In an empty stream the end stays the end.
void step_backward(const LogStream& stream, Place& place) {
    if (place.event > 0) {
        --place.event;
        return;
    }
    // Before the first event: the end stands for "none".
    if (place.chunk == 0) {
        place = {stream.chunks.size(), 0};
        return;
    }
    --place.chunk;
    place.event = stream.chunks[place.chunk]->events.size() - 1;
}

}  // namespace quoravin::services::logs
