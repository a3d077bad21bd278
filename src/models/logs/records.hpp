// The CloudWatch Logs records: log groups with their streams and events, account resource
// policies, and `LogsState`, everything of all regions. Groups, streams and runs of events are
// shared immutable values, so copying the state copies pointers. Their JSON form is the "logs"
// catalog document. Values: a LogsState is owned by the service's engine under its lock; records
// are shared freely between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/logs/producer_ids.hpp"

namespace quoravin::models::logs {

// A stored event: 48 bytes, its message and identifier in one allocation of their bytes, so
// that a store filled to its bound holds about as much in memory.
class StoredLogEvent {
  public:
    std::int64_t timestamp = 0;
    std::int64_t ingestion_time = 0;
    std::uint64_t order = 0;
    // The bytes of the message as a JSON string, when the writer already escaped it (0: not
    // known, measured from the message).
    std::uint32_t quoted_message = 0;
    // An event of the emulator's own groups that a full store keeps longer than the others: the
    // audit event of a call that changed state. Written as "lasting": true.
    bool lasting = false;

    StoredLogEvent() = default;
    StoredLogEvent(std::int64_t timestamp, std::string_view message, std::int64_t ingestion_time,
                   std::string_view event_id, std::uint64_t order,
                   std::uint32_t quoted_message = 0, bool lasting = false);
    StoredLogEvent(const StoredLogEvent& other);
    StoredLogEvent& operator=(const StoredLogEvent& other);
    StoredLogEvent(StoredLogEvent&& other) noexcept;
    StoredLogEvent& operator=(StoredLogEvent&& other) noexcept;

    std::string_view message() const { return {text_.get(), message_size_}; }
    std::string_view event_id() const { return {text_.get() + message_size_, id_size_}; }
    void set_message(std::string_view message) { assign(message, event_id()); }
    void set_event_id(std::string_view event_id) { assign(message(), event_id); }

  private:
    void assign(std::string_view message, std::string_view event_id);
    std::unique_ptr<char[]> text_;  // the message, then the identifier; null when both are empty
    std::uint32_t message_size_ = 0;
    std::uint32_t id_size_ = 0;
};

// The event as the document writes it.
nlohmann::json event_json(const StoredLogEvent& event);
// The bytes of json_bytes(event_json(event)), counted without rendering it.
std::size_t event_document_bytes(const StoredLogEvent& event);

// Events compare by (timestamp, ingestion time, order): the order of a stream and of reads.
struct EventKey {
    std::int64_t timestamp = 0;
    std::int64_t ingestion_time = 0;
    std::uint64_t order = 0;
    auto operator<=>(const EventKey&) const = default;
};
inline EventKey key_of(const StoredLogEvent& event) {
    return {event.timestamp, event.ingestion_time, event.order};
}

// A run of a stream's events, in stream order, with what expiry, eviction and the replies read
// without visiting each event.
struct Chunk {
    std::vector<StoredLogEvent> events;  // never empty
    std::int64_t min_timestamp = 0;
    std::int64_t max_timestamp = 0;
    std::int64_t max_ingestion = 0;
    std::uint64_t min_order = 0;
    std::uint64_t max_order = 0;
    // The UTF-8 bytes of the messages.
    std::uint64_t message_bytes = 0;
    // The compact JSON of the events, each followed by one comma.
    std::uint64_t document_bytes = 0;
    // The same for its lasting events alone.
    std::uint64_t lasting_bytes = 0;
    // Ascending by (timestamp, ingestion time, order).
    bool sorted = true;

    // Null for no events.
    static std::shared_ptr<const Chunk> of(std::vector<StoredLogEvent> events);
    // `base` followed by `more`: the sums of `base` are kept, only `more` is measured.
    static std::shared_ptr<const Chunk> extended(const Chunk& base,
                                                 std::vector<StoredLogEvent> more);
};
using ChunkPtr = std::shared_ptr<const Chunk>;

// The most events one chunk holds: an append copies at most this many events.
inline constexpr std::size_t chunk_events = 64;

struct LogStream {
    std::int64_t created = 0;
    std::vector<ChunkPtr> chunks;  // the events in their stored order
    // Derived from the chunks by `make`, so that no reply visits the events.
    std::uint64_t message_bytes = 0;
    std::uint64_t document_bytes = 0;  // the compact JSON of {"created":…,"events":[…]}
    std::uint64_t event_count = 0;
    std::int64_t oldest = 0;  // the smallest timestamp (events only)
    std::int64_t max_ingestion = 0;
    std::uint64_t max_order = 0;
    // Every chunk sorted and each chunk's last key below the next chunk's first.
    bool sorted = true;
    // Each chunk's orders above those of the chunk before it.
    bool orders_ascending = true;

    static std::shared_ptr<const LogStream> make(std::int64_t created, std::vector<ChunkPtr> chunks);
    // As make(before.created, chunks), where `chunks` are those of `before` with the `removed`
    // chunks from `from` on replaced by the `added` chunks at `from`, which hold every event of
    // those they replace (the stream only gains events): only the chunks replaced and added are
    // visited.
    static std::shared_ptr<const LogStream> spliced(const LogStream& before,
                                                    std::vector<ChunkPtr> chunks, std::size_t from,
                                                    std::size_t removed, std::size_t added);
    // As make(before.created, chunks), where `before` is sorted with its orders ascending and
    // `chunks` are its chunks in their order but for the `removed` ones, some of them replaced
    // by the `added` chunks, which hold only events of those they replace (the stream only loses
    // events): the removed and added chunks are visited, and the others only when the largest
    // ingestion time was among those removed.
    static std::shared_ptr<const LogStream> shrunk(const LogStream& before,
                                                   std::vector<ChunkPtr> chunks,
                                                   const std::vector<ChunkPtr>& removed,
                                                   const std::vector<ChunkPtr>& added);
    bool has_events() const { return !chunks.empty(); }
    const StoredLogEvent& first_event() const { return chunks.front()->events.front(); }
    const StoredLogEvent& last_event() const { return chunks.back()->events.back(); }
    std::int64_t oldest_timestamp() const { return oldest; }
};
using StreamPtr = std::shared_ptr<const LogStream>;

// What a log group is apart from its streams: the values its settings records carry.
struct GroupSettings {
    std::string name;
    std::string arn;
    std::int64_t created = 0;
    std::string group_class = "STANDARD";
    std::optional<std::int64_t> retention;  // days
    bool deletion_protection = false;
    std::map<std::string, std::string> tags;

    bool operator==(const GroupSettings&) const = default;
};

// The settings in document form, "streams" left out.
nlohmann::json settings_json(const GroupSettings& settings);
// Throws std::runtime_error for a value that is not a group's settings.
GroupSettings settings_from(const nlohmann::json& value);

struct LogGroup {
    GroupSettings settings;
    std::map<std::string, StreamPtr> streams;

    // The oldest event timestamp of every stream; none without events.
    std::optional<std::int64_t> oldest_timestamp() const;
    std::uint64_t stored_bytes() const;
};
using GroupPtr = std::shared_ptr<const LogGroup>;

// {"lastUpdatedTime", "policyDocument", "policyName", "policyScope"}, as PutResourcePolicy
// stored it.
using PolicyPtr = std::shared_ptr<const nlohmann::json>;
// A keyed JSON object of the state's maps beside groups and policies, shared immutable.
using EntryPtr = std::shared_ptr<const nlohmann::json>;
using Entries = std::map<std::string, EntryPtr>;
// A Logs Insights query as StartQuery stored it: {"created", "groups", "query", "region",
// "results", "statistics", "status"}.
using QueryPtr = EntryPtr;

struct LogsState {
    // region → group name → group
    std::map<std::string, std::map<std::string, GroupPtr>> regions;
    // query id → query record
    Entries queries;
    // region → policy name → policy
    std::map<std::string, std::map<std::string, PolicyPtr>> policies;
    std::uint64_t next_order = 0;
    // "region|group|filter" → metric filter
    Entries metric_filters;
    // "logs:<generation>:<minute>" → the minute's aggregate of a filter; the work items are
    // copies of them waiting for delivery, under the same keys.
    Entries metric_minutes;
    Entries metric_work;
    // "region|group|producer id" → when it was taken in (milliseconds)
    ProducerIds producer_ids;
};

// The whole document, members in byte order.
nlohmann::json document(const LogsState& state);
nlohmann::json group_json(const LogGroup& group);
nlohmann::json stream_json(const LogStream& stream);
// Throws std::runtime_error for a document that does not match the records.
LogsState load(const nlohmann::json& document);
// The chunk of a stored run of events (a piece's array of a chunk's events). Throws
// std::runtime_error for a value that is not a non-empty array of events.
ChunkPtr chunk_from(const nlohmann::json& events);
// What a document written in pieces (document_text.hpp) reads its pieces through.
struct PieceSource {
    // The value of the piece with this name; throws the store's error.
    std::function<nlohmann::json(const std::string&)> piece;
    // Hears of each chunk read, with its piece and its place there.
    std::function<void(const std::string&, std::size_t, const ChunkPtr&)> chunk;
    // Hears of each piece of producer keys, with the least time it holds keys of.
    std::function<void(const std::string&, std::int64_t)> producers;
};
// As load(document), for a document whose streams may name their chunks in pieces and whose
// producer keys may be in pieces; each piece is read once, and let go before the next.
LogsState load(const nlohmann::json& document, const PieceSource& source);
GroupPtr group_from(const nlohmann::json& value);

// The compact JSON bytes of a value, and of a member name with its colon.
std::size_t json_bytes(const nlohmann::json& value);
std::size_t member_bytes(std::string_view name);

}  // namespace quoravin::models::logs
