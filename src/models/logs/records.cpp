/*
 * Turns the log state into its JSON document and back, and keeps the sums of the chunks and
 * streams it consists of. Reading goes from load down through group_from and stream_from to
 * event_from, and a failed check ends it with std::runtime_error; writing takes the same path
 * through document, group_json and stream_json to event_json. Chunks and streams are made here and
 * handed out as pointers to const, so a change builds a new one and holders of the old keep it.
 * Byte counts add up from event to chunk to stream, so a stream's written size is known without
 * writing its events.
 */
#include "models/logs/records.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "models/decimal.hpp"
#include "models/json/objects.hpp"

namespace quoravin::models::logs {

namespace {

// Being noreturn, it lets the readers below end in a call to it without returning a value.
[[noreturn]] void wrong(const std::string& what) { throw std::runtime_error(what); }

// A record's field: by name from an object, by place from an array of the fields in
// declaration order. Null when missing.
const nlohmann::json* field(const nlohmann::json& record, const char* name, std::size_t place) {
    // The pointer given back points into the record, so it lasts as long as the record does. An
    // array shorter than the place counts as a missing field: place 5 of a five-element array
    // gives null, not an error.
    if (record.is_object()) {
        const auto found = record.find(name);
        return found == record.end() ? nullptr : &*found;
    }
    if (record.is_array()) return place < record.size() ? &record[place] : nullptr;
    wrong("a record is neither an object nor an array");
}

// A member that is present with the value null passes here; the type check of the caller is what
// refuses it.
const nlohmann::json& required(const nlohmann::json& record, const char* name, std::size_t place) {
    const auto* value = field(record, name, place);
    if (value == nullptr) wrong(std::string("missing ") + name);
    return *value;
}

// The JSON library keeps a parsed 5 as unsigned and a parsed -5 as signed, so both kinds have to
// be taken. An unsigned value above 9223372036854775807 is refused instead of wrapping to a
// negative one, and so is a number with a fraction or exponent, such as 5.0.
std::int64_t signed_of(const nlohmann::json& value, const char* name) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    wrong(std::string(name) + " is not a signed 64-bit integer");
}

std::uint64_t unsigned_of(const nlohmann::json& value, const char* name) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A number put into the JSON value by code from a signed integer is stored as signed even when
    // it is not negative, so this kind is accepted from zero up.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    wrong(std::string(name) + " is not an unsigned 64-bit integer");
}

std::string text_of(const nlohmann::json& value, const char* name) {
    if (!value.is_string()) wrong(std::string(name) + " is not text");
    return value.get<std::string>();
}

// The places 0 to 5 are the layout of an event stored as an array, so a new field has to go after
// them for stored arrays to keep their meaning.
StoredLogEvent event_from(const nlohmann::json& value) {
    StoredLogEvent event;
    event.timestamp = signed_of(required(value, "timestamp", 0), "timestamp");
    const auto message = text_of(required(value, "message", 1), "message");
    event.ingestion_time = signed_of(required(value, "ingestion_time", 2), "ingestion_time");
    event.set_event_id(text_of(required(value, "event_id", 3), "event_id"));
    event.set_message(message);
    event.order = unsigned_of(required(value, "order", 4), "order");
    // The field may be absent, in which case the event keeps the default. A null is not the same
    // as absent and fails the boolean check.
    if (const auto* lasting = field(value, "lasting", 5)) {
        if (!lasting->is_boolean()) wrong("lasting is not a boolean");
        event.lasting = lasting->get<bool>();
    }
    return event;
}

// Cuts the flat list of events into chunks of chunk_events, the last one shorter: with 2 ×
// chunk_events + 1 events it makes two full chunks and one of a single event. No events give a
// stream with no chunks.
StreamPtr stream_from(const nlohmann::json& value) {
    const auto created = signed_of(required(value, "created", 0), "created");
    const auto& events = required(value, "events", 1);
    if (!events.is_array()) wrong("events is not an array");
    std::vector<ChunkPtr> chunks;
    std::vector<StoredLogEvent> run;
    for (const auto& each : events) {
        run.push_back(event_from(each));
        // The exchange leaves the run a new empty vector, ready for the next chunk, where a plain
        // move would leave its contents unspecified.
        if (run.size() == chunk_events) chunks.push_back(Chunk::of(std::exchange(run, {})));
    }
    // The check matters when the count divides evenly: Chunk::of gives null for an empty run, and
    // LogStream::make reads through every chunk pointer.
    if (!run.empty()) chunks.push_back(Chunk::of(std::move(run)));
    return LogStream::make(created, std::move(chunks));
}

// A missing member reads as an empty object, so a document without it still loads. The result is a
// copy, which callers have to keep in a variable while they walk its items.
nlohmann::json object_member(const nlohmann::json& document, const char* name) {
    const auto found = document.find(name);
    if (found == document.end()) return nlohmann::json::object();
    if (!found->is_object()) wrong(std::string(name) + " is not an object");
    return *found;
}

// The bytes of a JSON string with its quotes, escaped as the compact writer escapes it.
std::size_t quoted_bytes(std::string_view text) {
    // The bytes each byte takes in a JSON string: two for a short escape, six for another
    // control character, one otherwise.
    static constexpr auto widths = [] {
        std::array<std::uint8_t, 256> each{};
        // The order of the two loops matters: this one gives all control characters six bytes, and
        // the next one lowers those with a short escape, such as the newline, to two.
        for (std::size_t c = 0; c < each.size(); ++c) each[c] = c < 0x20 ? 6 : 1;
        for (const unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) each[c] = 2;
        return each;
    }();
    // Starts with the two quotes. The text a"b followed by a newline takes 2 + 1 + 2 + 1 + 2 = 8
    // bytes. Bytes of 0x80 and above count one each, as UTF-8 text is written unescaped.
    std::size_t bytes = 2;
    for (const unsigned char c : text) bytes += widths[c];
    return bytes;
}

// Adds the event to the chunk's sums; `previous` is the event before it in the chunk.
void measure(Chunk& chunk, const StoredLogEvent& event, const StoredLogEvent* previous) {
    // The minima and maxima must already hold values of a real event; from a zero start the
    // minimum would stay 0 for events that all lie above it. Chunk::of seeds them from its first
    // event, and Chunk::extended takes them over from its base.
    chunk.min_timestamp = std::min(chunk.min_timestamp, event.timestamp);
    chunk.max_timestamp = std::max(chunk.max_timestamp, event.timestamp);
    chunk.min_order = std::min(chunk.min_order, event.order);
    chunk.max_order = std::max(chunk.max_order, event.order);
    chunk.max_ingestion = std::max(chunk.max_ingestion, event.ingestion_time);
    chunk.message_bytes += event.message().size();
    // The added byte is the comma after the event in the list. Each event carries one, which lets
    // chunks be added and taken away by plain sums; the stream takes off the one that the last
    // event lacks.
    const auto bytes = event_document_bytes(event) + 1;
    chunk.document_bytes += bytes;
    if (event.lasting) chunk.lasting_bytes += bytes;
    // Equal keys still count as sorted; only a step back clears the flag, and nothing sets it
    // again.
    if (previous != nullptr && key_of(event) < key_of(*previous)) chunk.sorted = false;
}

// Gives the list of events to be stored no more room than they take (their texts take none).
void compact(std::vector<StoredLogEvent>& events) { events.shrink_to_fit(); }

}  // namespace

StoredLogEvent::StoredLogEvent(std::int64_t timestamp, std::string_view message,
                               std::int64_t ingestion_time, std::string_view event_id,
                               std::uint64_t order, std::uint32_t quoted_message, bool lasting)
    : timestamp(timestamp),
      ingestion_time(ingestion_time),
      order(order),
      quoted_message(quoted_message),
      lasting(lasting) {
    // Runs after the plain fields are set, and throws for text that is too long or cannot be
    // allocated, so no half-made event comes into being.
    assign(message, event_id);
}

StoredLogEvent::StoredLogEvent(const StoredLogEvent& other)
    : timestamp(other.timestamp),
      ingestion_time(other.ingestion_time),
      order(other.order),
      quoted_message(other.quoted_message),
      lasting(other.lasting) {
    // The text is held by one event alone, so a copy gets a buffer of its own. This makes copying
    // events much dearer than moving them.
    assign(other.message(), other.event_id());
}

StoredLogEvent& StoredLogEvent::operator=(const StoredLogEvent& other) {
    // The copy is made in full before it is moved in, so when its allocation fails this event is
    // left as it was.
    if (this != &other) *this = StoredLogEvent(other);
    return *this;
}

// The sizes of the moved-from event go to zero along with its text, as otherwise its message and
// id would claim bytes of a buffer it no longer has. Being noexcept, it lets a growing vector move
// events instead of copying their texts.
StoredLogEvent::StoredLogEvent(StoredLogEvent&& other) noexcept
    : timestamp(other.timestamp),
      ingestion_time(other.ingestion_time),
      order(other.order),
      quoted_message(other.quoted_message),
      lasting(other.lasting),
      text_(std::move(other.text_)),
      message_size_(std::exchange(other.message_size_, 0)),
      id_size_(std::exchange(other.id_size_, 0)) {}

StoredLogEvent& StoredLogEvent::operator=(StoredLogEvent&& other) noexcept {
    timestamp = other.timestamp;
    ingestion_time = other.ingestion_time;
    order = other.order;
    quoted_message = other.quoted_message;
    lasting = other.lasting;
    text_ = std::move(other.text_);
    message_size_ = std::exchange(other.message_size_, 0);
    id_size_ = std::exchange(other.id_size_, 0);
    return *this;
}

void StoredLogEvent::assign(std::string_view message, std::string_view event_id) {
    // Both sizes are kept in 32 bits. The check comes before any change, so a refused text leaves
    // the event as it was.
    if (message.size() > std::numeric_limits<std::uint32_t>::max() ||
        event_id.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("Log event text exceeds bounds");
    }
    const auto bytes = message.size() + event_id.size();
    // The message and the id share one buffer, the message first: "hi" and "e1" are stored as the
    // four bytes hie1 with sizes 2 and 2. With both empty nothing is allocated, and the copies
    // below run over empty ranges.
    auto text = bytes == 0 ? nullptr : std::make_unique_for_overwrite<char[]>(bytes);
    std::copy(message.begin(), message.end(), text.get());
    std::copy(event_id.begin(), event_id.end(), text.get() + message.size());
    // The old buffer is let go only after both views have been copied, so a view into this event's
    // own text may be passed.
    text_ = std::move(text);
    message_size_ = static_cast<std::uint32_t>(message.size());
    id_size_ = static_cast<std::uint32_t>(event_id.size());
}

// Has to agree byte for byte with what event_json gives when written compactly, since the sizes of
// chunks and streams rest on it; a field added there must be counted here too.
std::size_t event_document_bytes(const StoredLogEvent& event) {
    // {"event_id":…,"ingestion_time":…,"message":…,"order":…,"timestamp":…}
    static constexpr std::size_t frame = std::string_view(R"({"event_id":,"ingestion_time":)").size() +
                                         std::string_view(R"(,"message":,"order":,"timestamp":})").size();
    // Zero stands for a length not yet worked out. It cannot be a real one, as even an empty
    // message takes two bytes for its quotes. A known length saves the walk over the message.
    const std::size_t message =
        event.quoted_message != 0 ? event.quoted_message : quoted_bytes(event.message());
    static constexpr std::size_t lasting = std::string_view(R"(,"lasting":true)").size();
    // The frame is 64 bytes. Id "e1", ingestion time 5, message "hi", order 7 and timestamp 9 give
    // 64 + 4 + 1 + 4 + 1 + 1 = 75, and a lasting event takes 15 more.
    return frame + quoted_bytes(event.event_id()) + decimal::written_length(event.ingestion_time) +
           message + decimal::written_length(event.order) +
           decimal::written_length(event.timestamp) + (event.lasting ? lasting : 0);
}

nlohmann::json event_json(const StoredLogEvent& event) {
    nlohmann::json out = {{"event_id", event.event_id()},
                          {"ingestion_time", event.ingestion_time},
                          {"message", event.message()},
                          {"order", event.order},
                          {"timestamp", event.timestamp}};
    // Written only when true, so that a reader finds the field absent for other events and
    // event_document_bytes adds its bytes for lasting ones alone.
    if (event.lasting) out["lasting"] = true;
    return out;
}

// Measures the events in the order given and does not sort them; events out of key order merely
// clear the sorted flag. An empty list gives null, so callers check for it before they put the
// result into a stream.
std::shared_ptr<const Chunk> Chunk::of(std::vector<StoredLogEvent> events) {
    if (events.empty()) return nullptr;
    compact(events);
    auto chunk = std::make_shared<Chunk>();
    chunk->min_timestamp = chunk->max_timestamp = events.front().timestamp;
    chunk->min_order = chunk->max_order = events.front().order;
    chunk->max_ingestion = events.front().ingestion_time;
    const StoredLogEvent* previous = nullptr;
    for (const auto& event : events) {
        measure(*chunk, event, previous);
        previous = &event;
    }
    chunk->events = std::move(events);
    return chunk;
}

std::shared_ptr<const Chunk> Chunk::extended(const Chunk& base, std::vector<StoredLogEvent> more) {
    compact(more);
    // Copies the base with its events and sums, so that only the added events need measuring and
    // streams that hold the base do not change.
    auto chunk = std::make_shared<Chunk>(base);
    chunk->events.reserve(base.events.size() + more.size());
    for (auto& event : more) {
        // The base must hold at least one event, as its last one is what the first added event is
        // compared with. Measuring comes before the move, which takes the event's text away.
        measure(*chunk, event, &chunk->events.back());
        chunk->events.push_back(std::move(event));
    }
    return chunk;
}

// Works out every sum from the chunks themselves. No chunk may be null or empty, as the first and
// last events of neighbours are read. The other two makers fall back on it when there is nothing
// to carry over.
std::shared_ptr<const LogStream> LogStream::make(std::int64_t created,
                                                 std::vector<ChunkPtr> chunks) {
    auto stream = std::make_shared<LogStream>();
    stream->created = created;
    std::uint64_t events = 0;
    const Chunk* previous = nullptr;
    for (const auto& chunk : chunks) {
        stream->message_bytes += chunk->message_bytes;
        stream->event_count += chunk->events.size();
        events += chunk->document_bytes;
        stream->oldest = previous == nullptr ? chunk->min_timestamp
                                             : std::min(stream->oldest, chunk->min_timestamp);
        stream->max_ingestion = previous == nullptr
                                    ? chunk->max_ingestion
                                    : std::max(stream->max_ingestion, chunk->max_ingestion);
        stream->max_order = std::max(stream->max_order, chunk->max_order);
        // Each chunk knows its inner order, so only the seam to the chunk before it has to be
        // compared. That is enough for the whole stream to be in order, without reading the other
        // events.
        if (!chunk->sorted || (previous != nullptr && key_of(chunk->events.front()) <
                                                          key_of(previous->events.back()))) {
            stream->sorted = false;
        }
        // Asks for ranges of orders that rise and do not touch: a chunk with orders 1 to 5
        // followed by one with 5 to 9 clears the flag. Comparing neighbours is enough, since each
        // chunk's largest order is at least its smallest.
        if (previous != nullptr && chunk->min_order <= previous->max_order) {
            stream->orders_ascending = false;
        }
        previous = chunk.get();
    }
    // {"created":N,"events":[…]}, the last event without its comma.
    stream->document_bytes =
        json_bytes(nlohmann::json{{"created", created}, {"events", nlohmann::json::array()}}) +
        events - (chunks.empty() ? 0 : 1);
    stream->chunks = std::move(chunks);
    return stream;
}

// The chunks are the whole new list: places from to from + removed - 1 of the old one have given
// way to places from to from + added - 1 of this one. The cost in measuring follows the chunks
// changed, not the length of the stream.
std::shared_ptr<const LogStream> LogStream::spliced(const LogStream& before,
                                                    std::vector<ChunkPtr> chunks, std::size_t from,
                                                    std::size_t removed, std::size_t added) {
    // The sums below carry over the one comma already taken off for the last event. A stream
    // without events has had none taken off, so it is measured anew.
    if (!before.has_events()) return make(before.created, std::move(chunks));
    auto stream = std::make_shared<LogStream>();
    stream->created = before.created;
    // The document's bytes change by the events' (each with its comma) replaced and added.
    std::uint64_t document = before.document_bytes;
    stream->message_bytes = before.message_bytes;
    stream->event_count = before.event_count;
    for (std::size_t at = from; at < from + removed; ++at) {
        const auto& chunk = *before.chunks[at];
        stream->message_bytes -= chunk.message_bytes;
        stream->event_count -= chunk.events.size();
        document -= chunk.document_bytes;
    }
    // From here the bounds only widen and the flags only go from true to false. The values of
    // removed chunks stay in them, so they are exact when the added chunks still hold the events
    // of the removed ones.
    stream->oldest = before.oldest;
    stream->max_ingestion = before.max_ingestion;
    stream->max_order = before.max_order;
    stream->sorted = before.sorted;
    stream->orders_ascending = before.orders_ascending;
    for (std::size_t at = from; at < from + added; ++at) {
        const auto& chunk = *chunks[at];
        stream->message_bytes += chunk.message_bytes;
        stream->event_count += chunk.events.size();
        document += chunk.document_bytes;
        stream->oldest = std::min(stream->oldest, chunk.min_timestamp);
        stream->max_ingestion = std::max(stream->max_ingestion, chunk.max_ingestion);
        stream->max_order = std::max(stream->max_order, chunk.max_order);
        if (!chunk.sorted) stream->sorted = false;
    }
    // The order where the added chunks meet each other and their neighbours.
    const auto first = from == 0 ? 0 : from - 1;
    const auto last = std::min(chunks.size(), from + added + 1);
    for (std::size_t at = first + 1; at < last; ++at) {
        if (key_of(chunks[at]->events.front()) < key_of(chunks[at - 1]->events.back())) {
            stream->sorted = false;
        }
        if (chunks[at]->min_order <= chunks[at - 1]->max_order) stream->orders_ascending = false;
    }
    stream->document_bytes = document;
    stream->chunks = std::move(chunks);
    return stream;
}

// For taking events out of a stream that is sorted and has ascending orders; neither is checked or
// carried over here. The chunks are the whole new list, while removed and added name just the
// difference, for the sums.
std::shared_ptr<const LogStream> LogStream::shrunk(const LogStream& before,
                                                   std::vector<ChunkPtr> chunks,
                                                   const std::vector<ChunkPtr>& removed,
                                                   const std::vector<ChunkPtr>& added) {
    // With no events left the comma carried in the old size would be wrong, so the empty stream is
    // measured from its created time alone.
    if (chunks.empty()) return make(before.created, {});
    auto stream = std::make_shared<LogStream>();
    stream->created = before.created;
    stream->message_bytes = before.message_bytes;
    stream->event_count = before.event_count;
    stream->document_bytes = before.document_bytes;
    bool newest_removed = false;
    for (const auto& chunk : removed) {
        stream->message_bytes -= chunk->message_bytes;
        stream->event_count -= chunk->events.size();
        stream->document_bytes -= chunk->document_bytes;
        // Only the loss of a chunk that reached the stream's maximum can lower it. In that case
        // all chunks left are read again, which also finds another chunk with the same maximum;
        // otherwise the old value stands.
        if (chunk->max_ingestion == before.max_ingestion) newest_removed = true;
    }
    for (const auto& chunk : added) {
        stream->message_bytes += chunk->message_bytes;
        stream->event_count += chunk->events.size();
        stream->document_bytes += chunk->document_bytes;
    }
    // Sorted: the first event is the oldest; orders ascending: the last chunk holds the largest.
    stream->oldest = chunks.front()->min_timestamp;
    stream->max_order = chunks.back()->max_order;
    stream->max_ingestion = before.max_ingestion;
    if (newest_removed) {
        stream->max_ingestion = chunks.front()->max_ingestion;
        for (const auto& chunk : chunks) {
            stream->max_ingestion = std::max(stream->max_ingestion, chunk->max_ingestion);
        }
    }
    stream->chunks = std::move(chunks);
    return stream;
}

std::optional<std::int64_t> LogGroup::oldest_timestamp() const {
    std::optional<std::int64_t> oldest;
    for (const auto& [name, stream] : streams) {
        // A stream without events has no real oldest timestamp, and taking its value could make
        // the group look older than it is. A group with no events at all gives none.
        if (!stream->has_events()) continue;
        const auto each = stream->oldest_timestamp();
        if (!oldest || each < *oldest) oldest = each;
    }
    return oldest;
}

std::uint64_t LogGroup::stored_bytes() const {
    std::uint64_t bytes = 0;
    for (const auto& [name, stream] : streams) bytes += stream->message_bytes;
    return bytes;
}

// The members lie beside "streams" in one flat object, which group_json completes. No retention is
// written as null, and settings_from reads null and a missing member alike as none.
nlohmann::json settings_json(const GroupSettings& settings) {
    return {{"arn", settings.arn},
            {"class", settings.group_class},
            {"created", settings.created},
            {"deletion_protection", settings.deletion_protection},
            {"name", settings.name},
            {"retention", settings.retention ? nlohmann::json(*settings.retention) : nullptr},
            {"tags", settings.tags}};
}

GroupSettings settings_from(const nlohmann::json& value) {
    GroupSettings settings;
    settings.name = text_of(required(value, "name", 0), "name");
    settings.arn = text_of(required(value, "arn", 1), "arn");
    settings.created = signed_of(required(value, "created", 2), "created");
    settings.group_class = text_of(required(value, "class", 3), "class");
    if (const auto* retention = field(value, "retention", 4);
        retention != nullptr && !retention->is_null()) {
        settings.retention = signed_of(*retention, "retention");
    }
    const auto& protection = required(value, "deletion_protection", 5);
    if (!protection.is_boolean()) wrong("deletion_protection is not a boolean");
    settings.deletion_protection = protection.get<bool>();
    const auto& tags = required(value, "tags", 6);
    if (!tags.is_object()) wrong("tags is not an object");
    for (const auto& [key, tag] : tags.items()) settings.tags[key] = text_of(tag, "tag");
    return settings;
}

GroupPtr group_from(const nlohmann::json& value) {
    auto group = std::make_shared<LogGroup>();
    group->settings = settings_from(value);
    // Place 7 follows the places 0 to 6 that settings_from reads from the same record.
    const auto& streams = required(value, "streams", 7);
    if (!streams.is_object()) wrong("streams is not an object");
    for (const auto& [name, stream] : streams.items()) group->streams[name] = stream_from(stream);
    return group;
}

nlohmann::json stream_json(const LogStream& stream) {
    auto events = nlohmann::json::array();
    for (const auto& chunk : stream.chunks) {
        for (const auto& event : chunk->events) events.push_back(event_json(event));
    }
    return {{"created", stream.created}, {"events", std::move(events)}};
}

nlohmann::json group_json(const LogGroup& group) {
    auto out = settings_json(group.settings);
    out["streams"] = models::json::object_of(
        group.streams, [](const auto& stream) { return stream_json(*stream); });
    return out;
}

nlohmann::json document(const LogsState& state) {
    const auto pointee = [](const auto& value) { return *value; };
    const auto object = [&](const auto& entries) {
        return models::json::object_of(entries, pointee);
    };
    const auto regions = models::json::object_of(state.regions, [](const auto& groups) {
        return models::json::object_of(groups,
                                       [](const auto& group) { return group_json(*group); });
    });
    // Policies lie one level deeper than the other members, by region and then by name, so the
    // object writer is applied once for each region.
    const auto policies = models::json::object_of(state.policies, object);
    return {{"metric_filters", object(state.metric_filters)},
            {"metric_minutes", object(state.metric_minutes)},
            {"metric_work", object(state.metric_work)},
            {"next_order", state.next_order},
            {"policies", policies},
            {"producer_ids", state.producer_ids.json()},
            {"queries", object(state.queries)},
            {"regions", regions}};
}

LogsState load(const nlohmann::json& document) {
    if (!document.is_object()) wrong("the document is not an object");
    LogsState state;
    const auto& regions = required(document, "regions", 0);
    if (!regions.is_object()) wrong("regions is not an object");
    for (const auto& [region, groups] : regions.items()) {
        if (!groups.is_object()) wrong("a region is not an object");
        // The region is entered before its groups are read, so one without groups is kept too.
        auto& out = state.regions[region];
        for (const auto& [name, group] : groups.items()) out[name] = group_from(group);
    }
    const auto& queries = required(document, "queries", 1);
    if (!queries.is_object()) wrong("queries is not an object");
    for (const auto& [id, query] : queries.items()) {
        // All members of a query are asked for at the same place, which ties queries to the object
        // form: in an array, one element would have to be an integer here and text in the next
        // check, so every array is refused.
        signed_of(required(query, "created", 2), "created");
        for (const auto* name : {"region", "query", "status"}) {
            if (!required(query, name, 2).is_string()) wrong("a query's text member is not text");
        }
        if (!required(query, "groups", 2).is_array() || !required(query, "results", 2).is_array() ||
            !required(query, "statistics", 2).is_object()) {
            wrong("a query is not a query record");
        }
        state.queries[id] = std::make_shared<const nlohmann::json>(query);
    }
    const auto& policies = required(document, "policies", 2);
    if (!policies.is_object()) wrong("policies is not an object");
    for (const auto& [region, named] : policies.items()) {
        if (!named.is_object()) wrong("a region's policies are not an object");
        auto& out = state.policies[region];
        for (const auto& [name, policy] : named.items()) {
            if (!policy.is_object()) wrong("a policy is not an object");
            out[name] = std::make_shared<const nlohmann::json>(policy);
        }
    }
    state.next_order = unsigned_of(required(document, "next_order", 3), "next_order");
    // These members may be missing, which leaves the map empty. The values need only be objects;
    // what is inside them is not looked at.
    const auto entries = [&](const char* name) {
        Entries out;
        const auto stored = object_member(document, name);
        for (const auto& [key, value] : stored.items()) {
            if (!value.is_object()) wrong(std::string("an entry of ") + name + " is not an object");
            out[key] = std::make_shared<const nlohmann::json>(value);
        }
        return out;
    };
    state.metric_filters = entries("metric_filters");
    state.metric_minutes = entries("metric_minutes");
    state.metric_work = entries("metric_work");
    state.producer_ids = ProducerIds::from_json(object_member(document, "producer_ids"));
    return state;
}

ChunkPtr chunk_from(const nlohmann::json& events) {
    // An empty chunk is refused because Chunk::of would turn it into null, which LogStream::make
    // cannot take.
    if (!events.is_array() || events.empty()) wrong("a chunk is not a list of events");
    std::vector<StoredLogEvent> run;
    run.reserve(events.size());
    for (const auto& each : events) run.push_back(event_from(each));
    return Chunk::of(std::move(run));
}

// Works in three steps: it takes the references to pieces out of a copy of the document, loads
// that copy as a plain one, and then fills in the chunks and producer keys from the pieces.
LogsState load(const nlohmann::json& document, const PieceSource& source) {
    if (!document.is_object()) wrong("the document is not an object");
    // The streams that name their chunks, loaded first without events.
    struct Named {
        std::string region, group, stream;
        std::int64_t created = 0;
        std::vector<ChunkPtr> chunks;
    };
    std::vector<Named> named;
    // piece → (stream, slot, place in the piece)
    std::map<std::string, std::vector<std::tuple<std::size_t, std::size_t, std::size_t>>> wanted;
    // A copy, because streams that name chunks are replaced in it by empty ones, which the plain
    // load can read.
    nlohmann::json plain = document;
    if (const auto regions = plain.find("regions"); regions != plain.end() && regions->is_object()) {
        for (auto& [region, groups] : regions->items()) {
            // Shapes that do not fit are passed over here and left to the plain load, which
            // refuses the wrong ones. It also takes a group stored as an array, whose streams are
            // then read with their own events.
            if (!groups.is_object()) continue;
            for (auto& [name, group] : groups.items()) {
                if (!group.is_object()) continue;
                const auto streams = group.find("streams");
                if (streams == group.end() || !streams->is_object()) continue;
                for (auto& [stream_name, stream] : streams->items()) {
                    if (!stream.is_object() || !stream.contains("chunks")) continue;
                    const auto& chunks = stream["chunks"];
                    if (!chunks.is_array()) wrong("chunks is not an array");
                    Named each{region, name, stream_name,
                               signed_of(required(stream, "created", 0), "created"), {}};
                    each.chunks.resize(chunks.size());
                    for (std::size_t slot = 0; slot < chunks.size(); ++slot) {
                        const auto& ref = chunks[slot];
                        if (!ref.is_array() || ref.size() != 2 || !ref[0].is_string()) {
                            wrong("a chunk is not named by its piece and place");
                        }
                        // The stream's index is the size of the list before it is added, so this
                        // has to come before the push. For the first stream, chunks
                        // [["p1",0],["p2",3]] note p1 → (0, 0, 0) and p2 → (0, 1, 3).
                        wanted[ref[0].get<std::string>()].emplace_back(
                            named.size(), slot, unsigned_of(ref[1], "place"));
                    }
                    named.push_back(std::move(each));
                    // Comes last, since it destroys the list that the chunk references were read
                    // from. The created time is taken from the list because the local record has
                    // been moved away.
                    stream = nlohmann::json{{"created", named.back().created},
                                            {"events", nlohmann::json::array()}};
                }
            }
        }
    }
    std::vector<std::pair<std::string, std::int64_t>> producer_pieces;
    if (const auto pieces = plain.find("producer_pieces"); pieces != plain.end()) {
        if (!pieces->is_array()) wrong("producer_pieces is not an array");
        for (const auto& ref : *pieces) {
            if (!ref.is_array() || ref.size() != 2 || !ref[0].is_string()) {
                wrong("a producer piece is not named by its name and least time");
            }
            producer_pieces.emplace_back(ref[0].get<std::string>(), signed_of(ref[1], "time"));
        }
        plain.erase(pieces);
    }
    LogsState state = load(plain);
    // Grouping the uses by piece means that each piece is fetched once, however many streams draw
    // on it, and that one piece at a time is held in parsed form.
    for (const auto& [piece, uses] : wanted) {
        const auto value = source.piece(piece);
        if (!value.is_array()) wrong("a piece of chunks is not an array");
        for (const auto& [stream, slot, place] : uses) {
            if (place >= value.size()) wrong("a chunk's place is past its piece");
            auto chunk = chunk_from(value[place]);
            if (source.chunk) source.chunk(piece, place, chunk);
            // Every slot was noted once when the references were gathered, so after this loop no
            // null chunk is left for LogStream::make.
            named[stream].chunks[slot] = std::move(chunk);
        }
    }
    // The groups whose streams were named, each made once with all of them.
    std::map<std::pair<std::string, std::string>, std::shared_ptr<LogGroup>> remade;
    for (auto& each : named) {
        auto& group = remade[{each.region, each.group}];
        // The group is copied because the state holds it by a shared pointer; the copy takes over
        // its settings and its other streams. Keeping it in the map means one copy for a group
        // with many such streams. The lookups find their names, as the plain load made the same
        // regions and groups.
        if (!group) group = std::make_shared<LogGroup>(*state.regions.at(each.region).at(each.group));
        group->streams[each.stream] = LogStream::make(each.created, std::move(each.chunks));
    }
    for (auto& [key, group] : remade) state.regions[key.first][key.second] = std::move(group);
    std::vector<ProducerIds::Setting> keys;
    for (const auto& [piece, least] : producer_pieces) {
        const auto ids = ProducerIds::from_json(source.piece(piece));
        ids.for_each([&](const std::string& key, std::int64_t time) {
            keys.push_back({key, time});
        });
        if (source.producers) source.producers(piece, least);
    }
    if (!keys.empty()) {
        // A key is held by one piece alone: the pieces part the keys by time.
        std::sort(keys.begin(), keys.end(),
                  [](const auto& a, const auto& b) { return a.key < b.key; });
        // Sorting has put equal keys side by side, so comparing neighbours finds any repeat. It
        // has to be ruled out first, as set_many requires that no key comes twice.
        if (std::adjacent_find(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
                return a.key == b.key;
            }) != keys.end()) {
            wrong("a producer key is in two pieces");
        }
        // Adds to the keys the document itself held under "producer_ids"; where both have a key,
        // the time from the piece replaces the other.
        state.producer_ids.set_many(keys);
    }
    return state;
}

// Writes the whole value to count it, so the cost grows with its size; it suits small values such
// as the empty stream that LogStream::make measures.
std::size_t json_bytes(const nlohmann::json& value) { return value.dump().size(); }

// The name in quotes and the colon after it: "events" takes 8 + 1 = 9 bytes. The value and any
// comma are left to the caller.
std::size_t member_bytes(std::string_view name) { return quoted_bytes(name) + 1; }

}  // namespace quoravin::models::logs
