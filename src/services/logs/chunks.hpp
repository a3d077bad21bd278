// A stream's events in sorted chunks: adding a batch (an append when it comes after the stream's
// last event, else a merge into the chunks it touches) and finding a place by event key without
// visiting the events before it. Pure functions over shared immutable values, safe from any
// thread.
#pragma once

#include <cstddef>
#include <vector>

#include "models/logs/records.hpp"

namespace quoravin::services::logs {

using models::logs::EventKey;
using models::logs::StoredLogEvent;

// The stream with `batch` (ascending by key, not empty) added, sorted by key. An unsorted stream
// is sorted whole; a sorted one keeps every chunk the batch does not touch.
models::logs::StreamPtr with_events(const models::logs::StreamPtr& stream,
                                    std::vector<StoredLogEvent> batch);

// The stream's events sorted by key: the stream itself when it is sorted.
models::logs::StreamPtr sorted(const models::logs::StreamPtr& stream);

// A place in a sorted stream: chunk and event; `chunk == chunks.size()` is the end.
struct Place {
    std::size_t chunk = 0;
    std::size_t event = 0;
    bool operator==(const Place&) const = default;
};

// The first place whose key is not below `key` (`after`: above it), by binary search.
Place place_of(const models::logs::LogStream& stream, const EventKey& key, bool after);
inline const StoredLogEvent& at(const models::logs::LogStream& stream, const Place& place) {
    return stream.chunks[place.chunk]->events[place.event];
}
inline bool at_end(const models::logs::LogStream& stream, const Place& place) {
    return place.chunk == stream.chunks.size();
}
void step_forward(const models::logs::LogStream& stream, Place& place);
// From the start: the end.
void step_backward(const models::logs::LogStream& stream, Place& place);

}  // namespace quoravin::services::logs
