// The CloudWatch Logs state as the logged-state engine keeps it. A change is a list of keyed
// records, each a whole value (a group's settings, a stream's creation, a removal of a stream's
// events before a cutoff or through an order, a policy), applied by the same code live and on
// replay, so replaying from any point at or before a checkpoint gives the same state. The book
// also keeps the exact compact size of the document and the indexes that find due expiry and
// the emulator's own groups without a scan. Owned by the engine of one CloudWatchLogs, which
// calls it under its lock as services/engine/logged_state.hpp says.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "models/logs/records.hpp"
#include "services/engine/logged_state.hpp"
#include "services/logs/chunked_checkpoint.hpp"
#include "services/logs/due_index.hpp"
#include "services/logs/entry_maps.hpp"
#include "services/logs/metric_index.hpp"

namespace quoravin::services::logs {

using models::logs::GroupPtr;
using models::logs::LogsState;
using models::logs::PolicyPtr;
using models::logs::StreamPtr;

// (region, name) of a group or a policy.
using Key = std::pair<std::string, std::string>;

inline constexpr std::int64_t day_ms = 86'400'000;
inline constexpr std::int64_t query_lifetime_ms = 604'800'000;
// The groups the emulator writes itself; their oldest events give way when storage is full.
inline constexpr std::string_view own_group_prefix = "/oak-lane/";

// The hash by which the book's event index holds an event identifier.
inline std::uint64_t event_id_hash(std::string_view event_id) {
    return std::hash<std::string_view>{}(event_id);
}

// The bytes of a JSON object's members as they change: each member counted with its name.
class MemberBytes {
  public:
    void set(const std::string& key, std::optional<std::size_t> bytes);
    // "{…}" with the members and their commas.
    std::size_t bytes() const { return framed(sum_, of_.size()); }
    // As bytes() once `changes` are made.
    std::size_t bytes_with(const std::map<std::string, std::optional<std::size_t>>& changes) const;
    bool empty() const { return of_.empty(); }

  private:
    static std::size_t framed(std::size_t sum, std::size_t count) {
        return 2 + sum + (count == 0 ? 0 : count - 1);
    }
    std::map<std::string, std::size_t> of_;
    std::size_t sum_ = 0;
};

class Book : public engine::PlainBook {
  public:
    using State = LogsState;

    // Where events with consecutive orders, from a first order up to `last`, were stored.
    struct Run {
        std::uint64_t last = 0;
        std::string region, group, stream;
    };
    Book() = default;
    // The event index points into its own sets: a book moves, never copies.
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;
    Book(Book&&) = default;
    Book& operator=(Book&&) = default;

    // A stream, as the event index names it once for all its runs.
    struct Location {
        std::string region, group, stream;
        // The entries of the event index that name it: the book's count, not part of the value.
        mutable std::size_t uses = 0;
        auto operator<=>(const Location& other) const {
            return std::tie(region, group, stream) <=>
                   std::tie(other.region, other.group, other.stream);
        }
        bool operator==(const Location& other) const {
            return std::tie(region, group, stream) ==
                   std::tie(other.region, other.group, other.stream);
        }
    };

    // What a change wrote over, in writing order.
    struct Replaced {
        struct Slot {
            bool policy = false;  // else a group
            Key key;
            std::optional<GroupPtr> group;    // none: there was no group
            std::optional<PolicyPtr> policy_value;
            bool region_created = false;      // the region's map came with this write
        };
        std::vector<Slot> slots;
        // The entries written, with their values before (none: there was none).
        struct Entry {
            EntryMap map;
            std::string key;
            std::optional<models::logs::EntryPtr> before;
        };
        std::vector<Entry> entries;
        std::optional<std::uint64_t> next_order;  // before the change's first events
        // The runs of events the change stored, for the event index, and the events whose
        // identifier does not end in "-" and their order, each with the stream it is in (by
        // its place in `named_places`, whose `last` is not used: one per stream stored into).
        std::vector<std::pair<std::uint64_t, Run>> runs;
        struct NamedEvent {
            std::string id;
            std::uint64_t order = 0;
            std::size_t place = 0;
        };
        std::vector<NamedEvent> named;
        std::vector<Run> named_places;
        // The streams that a cut (events older than `cutoff`) or an eviction (orders up to
        // `through`) changed, as they were before: the identifiers of the events they removed
        // leave the event index.
        struct Removal {
            Run where;  // its `last` is not used
            StreamPtr before;
            bool by_time = false;
            std::int64_t cutoff = 0;
            std::uint64_t through = 0;
            std::uint64_t lasting_through = 0;  // for lasting events
        };
        std::vector<Removal> removals;
        // The producer keys written, in writing order, with their times before and after (none:
        // absent).
        struct Producer {
            std::string key;
            std::optional<std::int64_t> before, after;
            std::size_t key_bytes = 0;  // its name and colon in the document
        };
        std::vector<Producer> producers;
        // Whether a refresh moved the producer keys in the book's index (which holds a key by
        // its hash, so cannot tell by itself), for the undoing of a change never refreshed.
        mutable bool producers_indexed = false;
    };

    class Change : public engine::PlainChange {
      public:
        explicit Change(State& state) : state_(state) {}

        const State& state() const { return state_; }
        // Creates the group, or replaces the settings of one that exists.
        void set_group(const std::string& region, const models::logs::GroupSettings& settings);
        void remove_group(const std::string& region, const std::string& name);
        void create_stream(const std::string& region, const std::string& group,
                           const std::string& stream, std::int64_t created);
        void remove_stream(const std::string& region, const std::string& group,
                           const std::string& stream);
        // Removes the stream's events older than `cutoff`.
        void cut(const std::string& region, const std::string& group, const std::string& stream,
                 std::int64_t cutoff);
        // Stores `events` (ascending by key, orders above next_order) in the stream. The record
        // is written as text straight from the events, without a JSON value between: a batch
        // of large messages is copied once and escaped once.
        // `escaped`, when given, holds for each event its message's JSON text (message_text)
        // or null, made before the lock so that the write only copies it.
        void put_events(const std::string& region, const std::string& group,
                        const std::string& stream, std::vector<models::logs::StoredLogEvent> events,
                        const std::vector<const std::string*>* escaped = nullptr);
        // Removes the stream's events whose order is at most `through`; its lasting events
        // only up to `lasting_through` instead, when given.
        void evict(const std::string& region, const std::string& group, const std::string& stream,
                   std::uint64_t through, std::optional<std::uint64_t> lasting_through = {});
        void put_policy(const std::string& region, const std::string& name, PolicyPtr policy);
        void remove_policy(const std::string& region, const std::string& name);
        // Removes the queries created before `cutoff`.
        void cut_queries(std::int64_t cutoff);
        // Stores the query under `id`, replacing any of that id.
        void put_query(const std::string& id, const models::logs::QueryPtr& query) {
            put_entry(EntryMap::query, id, query);
        }
        // Stores `value` under `key` in the map, or (null) removes the key; a removal of a key
        // that is not there writes nothing.
        void put_entry(EntryMap map, const std::string& key, const models::logs::EntryPtr& value);
        // Sets each producer key's time, or (none) removes the key; no key twice.
        void put_producers(std::vector<models::logs::ProducerIds::Setting> keys);

        bool empty() const { return records_.empty(); }
        void rollback() { Book::undo(state_, take()); }
        Replaced take() {
            records_.clear();
            configuration_ = false;
            return std::exchange(replaced_, {});
        }
        const Replaced& replaced() const { return replaced_; }
        std::string record_text() const;
        bool configuration() const { return configuration_; }

      private:
        void write(nlohmann::json record, bool configuration);
        // The stream as it stands, or null.
        StreamPtr stream_of(const std::string& region, const std::string& group,
                            const std::string& stream) const;
        // Notes a cut or an eviction that changed `before`.
        void note_removal(const std::string& region, const std::string& group,
                          const std::string& stream, const StreamPtr& before,
                          Replaced::Removal removal);

        State& state_;
        Replaced replaced_;
        // The compact JSON text of each record written, in order.
        std::vector<std::string> records_;
        bool configuration_ = false;
    };

    // Applies one record to the state: the one road of a change, live and on replay. Throws
    // std::exception for a record it cannot read.
    static void apply(State& state, const nlohmann::json& record);
    // What an "events" record does: stores the events in the stream of that creation time, but
    // those it already holds, and raises next_order to the largest order.
    static void apply_events(State& state, const std::string& region, const std::string& name,
                             const std::string& stream, std::int64_t created,
                             std::vector<models::logs::StoredLogEvent> events);
    static void undo(State& state, const Replaced& replaced);

    // Engine hooks (services/engine/logged_state.hpp).
    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
        refresh(state, replaced, sizes, true);
    }
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes);
    void reset(const State& state, engine::DocumentSizes* sizes);
    AwsError over_limit() const { return storage_full(); }

    static nlohmann::json document(const State& state) { return models::logs::document(state); }
    // The checkpoint: the document's compact text, written straight from the state in pieces.
    // Throws AwsError "Cannot encode catalog" for text the dump would refuse.
    static void document_text(const State& state,
                              const std::function<void(std::string_view)>& sink);
    static State load(const nlohmann::json& document);
    // The checkpoint as what changed since the last one (services/logs/chunked_checkpoint.hpp), and its
    // load: a document whose events are in pieces of `store`, or one that holds them all.
    std::uint64_t checkpoint(const State& state, clients::catalog::SnapshotStore& store);
    State load(const nlohmann::json& document, clients::catalog::SnapshotStore& store);
    static void replay(State& state, const nlohmann::json& record);
    static AwsError invalid(const std::string& what);

    // The refusal of a change that would pass the storage bound.
    static AwsError storage_full();

    // The compact size of the document as last refreshed, and as it would be once `replaced`
    // (written into `state`) is refreshed.
    std::size_t size() const;
    std::size_t size_with(const State& state, const Replaced& replaced) const;

    // What falls due to expire: the groups' oldest events and the queries.
    const DueIndex& due() const { return due_; }
    // The metric filters' minutes, series and parsed patterns.
    const MetricIndex& metrics() const { return metrics_; }
    // The emulator's own groups that hold events.
    const std::set<Key>& own_groups() const { return own_; }

    // A chunk of the emulator's own groups, where it is stored.
    struct OwnChunk {
        std::uint64_t min_order = 0, max_order = 0, bytes = 0;  // bytes: its document_bytes
        std::uint64_t lasting = 0;                               // its lasting_bytes
        const models::logs::Chunk* chunk = nullptr;
        // Into the index, or into the state the caller gave (valid while it is unchanged).
        const std::string* region = nullptr;
        const std::string* group = nullptr;
        const std::string* stream = nullptr;
    };
    // Calls `each(chunk)` for every chunk of the emulator's own groups in `state`, by least
    // order, until it answers false: the chunks as the last refresh indexed them, with those of
    // the groups `replaced` names taken from `state` instead (a change's own writes, not yet
    // refreshed). Answers the bytes of all of them, and sets `lasting` to those of their
    // lasting events. The work follows the chunks visited and what the change wrote, not what
    // is held.
    template <class Each>
    std::uint64_t own_chunks(const State& state, const Replaced& replaced, Each each,
                             std::uint64_t* lasting = nullptr) const;

    // The index of own chunks as it stands, by least order, for tests.
    std::vector<OwnChunk> indexed_own_chunks() const;

    // The producer keys to remove, oldest first, so that none taken in before `cutoff` stays
    // and at most `limit` remain once `adding` keys that are not there yet are set; keys in
    // `kept` (ascending) are never chosen.
    std::vector<std::string> stale_producers(const State& state, std::int64_t cutoff,
                                             std::size_t adding, std::size_t limit,
                                             const std::vector<std::string_view>& kept) const;

    // Where the event with this identifier may be: by the order that ends the identifier, and by
    // the hash of the identifier itself, as (run, order). The event may be gone since (expiry,
    // eviction) or bear another identifier of the same hash: the caller looks it up in the
    // stream and compares the identifier.
    // `hash`, when given, is the identifier's as event_id_hash makes it.
    std::vector<std::pair<const Location*, std::uint64_t>> locate(
        std::string_view event_id, std::optional<std::uint64_t> hash = std::nullopt) const;
    // Brings towards the processor the index slots that locating identifiers of these hashes
    // reads. Changes nothing; a hint only.
    void warm_ids(std::span<const std::uint64_t> hashes) const { named_.warm(hashes); }

  private:
    struct Sizes {
        std::map<std::string, std::map<std::string, std::optional<std::size_t>>> groups, policies;
        std::map<std::string, std::optional<std::size_t>> group_regions, policy_regions;
        std::map<EntryMap, std::map<std::string, std::optional<std::size_t>>> entries;
    };
    Sizes measure(const State& state, const Replaced& replaced) const;
    std::size_t total(std::size_t rest, std::size_t regions, std::size_t policies) const;
    void index(const State& state, const Key& key);
    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes,
                 bool add_runs);
    void add_run(std::uint64_t first, Run run);
    void remove_run(std::uint64_t first);
    void add_named(std::string_view id, Run run);
    // Takes out the entry of the event of this identifier and order.
    void remove_named(const std::string& id, std::uint64_t order);
    // Calls `removed(event)` for each event that `removal` took out of its stream and that the
    // index keeps by its identifier.
    template <class Removed>
    static void removed_named(const Replaced::Removal& removal, Removed removed);
    // Drops the runs of the group's streams that the state no longer holds, and the entries of
    // the events they held: those of `before` (the group as a change found it) and those the
    // change stored.
    void prune_runs(const State& state, const Key& group, const models::logs::LogGroup& before,
                    const Replaced& replaced);

    std::map<std::string, MemberBytes> group_bytes_;   // region → its groups
    MemberBytes regions_;                              // region → its map of groups
    std::map<std::string, MemberBytes> policy_bytes_;  // region → its policies
    MemberBytes policies_;                             // region → its map of policies
    // The other members, with the document's braces and commas, but for next_order's digits
    // and the members of the entry maps.
    std::size_t rest_ = 0;
    std::map<EntryMap, MemberBytes> entry_bytes_;
    std::size_t entries_size() const;
    std::uint64_t next_order_ = 0;

    DueIndex due_;
    void index_entry(const State& state, EntryMap map, const std::string& key);
    MetricIndex metrics_;
    std::set<Key> own_;
    // The chunks of own groups' streams by least order (orders are unique, so chunks never
    // share one), and the stream each location held when it was indexed, which keeps those
    // chunks alive.
    std::map<std::uint64_t, OwnChunk> own_chunks_;
    std::map<Location, models::logs::StreamPtr> own_streams_;
    std::uint64_t own_bytes_ = 0;
    std::uint64_t own_lasting_ = 0;  // of their lasting events
    // Brings the index of the group's own chunks to the group as `state` holds it.
    void index_own(const State& state, const Key& key);
    // What a group's streams in `state` hold beside the index: the chunks indexed that they no
    // longer hold, and the chunks they hold that are not indexed.
    void own_difference(const State& state, const Key& key,
                        std::vector<const models::logs::Chunk*>& removed,
                        std::vector<OwnChunk>& added) const;
    // The producer keys by time, and the bytes of their members in the document (name, colon
    // and digits, without commas). A change moves a key from one time to the other (none: not
    // there); its undoing moves it back, and has nothing to move for a change never refreshed.
    // A key is held here as its hash (ProducerIds::hash_of), and read from the state's keys of
    // that hash and time: the state holds its text once. A move is not checked against the
    // keys held.
    void index_producer(const std::string& key, std::size_t key_bytes,
                        std::optional<std::int64_t> from, std::optional<std::int64_t> to);
    std::multiset<std::pair<std::int64_t, std::uint64_t>> producers_by_time_;
    std::size_t producer_bytes_ = 0;
    std::size_t producer_count_ = 0;
    // The bytes the producer keys add to the document's "{}" for them.
    static std::size_t producers_size(std::size_t bytes, std::size_t count) {
        return count == 0 ? 0 : bytes + count - 1;
    }
    // The event index: first order of a run → the run, and the runs of each group; the events
    // whose identifier does not end in their order, by a hash of the identifier; the streams
    // they name.
    struct Indexed {
        std::uint64_t last = 0;
        const Location* where = nullptr;  // in locations_
    };
    const Location* intern(const Run& run);
    std::map<std::uint64_t, Indexed> runs_;
    std::map<Key, std::set<std::uint64_t>> group_runs_;
    // The events kept by identifier: each entry names one event by its place and order (orders
    // are unique), under the hash of its identifier, which a reader compares in the stream. Open
    // addressing with linear probing, 24 bytes a slot, so that an event costs a few dozen bytes
    // here rather than a copy of its identifier in a node; entries may share a hash.
    class Named {
      public:
        struct Entry {
            std::uint64_t hash = 0;
            std::uint64_t last = 0;
            const Location* where = nullptr;  // null: a free slot
        };
        static std::uint64_t hash_of(std::string_view id) { return event_id_hash(id); }
        // Calls `each(entry)` for every entry under `hash`.
        template <class Each>
        void each_of(std::uint64_t hash, Each each) const {
            if (slots_.empty()) return;
            for (auto at = hash & mask(); slots_[at].where != nullptr; at = (at + 1) & mask()) {
                if (slots_[at].hash == hash) each(slots_[at]);
            }
        }
        void warm(std::span<const std::uint64_t> hashes) const {
            if (slots_.empty()) return;
            for (const auto hash : hashes) __builtin_prefetch(&slots_[hash & mask()]);
        }
        // The entry under `hash` that names the event of this order, or null.
        Entry* find(std::uint64_t hash, std::uint64_t order);
        void insert(const Entry& entry);
        void erase(Entry* entry);
        std::size_t size() const { return size_; }

      private:
        std::size_t mask() const { return slots_.size() - 1; }
        std::vector<Entry> slots_;  // empty, or a power of two, at most 7/8 full
        std::size_t size_ = 0;
    };
    Named named_;
    // Points the entry of the event at `where`, adding it when there is none, or takes an entry
    // out, counting its place's uses.
    void set_named(std::uint64_t hash, std::uint64_t order, const Location* where);
    void erase_named(Named::Entry* entry);
    // The places entries name; a place stays while one does.
    std::set<Location> locations_;
    // What the checkpoints wrote; apart from the state and its lock.
    std::unique_ptr<Pieces> pieces_ = std::make_unique<Pieces>();
};

template <class Each>
std::uint64_t Book::own_chunks(const State& state, const Replaced& replaced, Each each,
                               std::uint64_t* lasting) const {
    std::vector<const models::logs::Chunk*> removed;
    std::vector<OwnChunk> added;
    std::set<Key> seen;
    for (const auto& slot : replaced.slots) {
        if (slot.policy || !seen.insert(slot.key).second) continue;
        own_difference(state, slot.key, removed, added);
    }
    std::sort(removed.begin(), removed.end());
    std::sort(added.begin(), added.end(),
              [](const OwnChunk& a, const OwnChunk& b) { return a.min_order < b.min_order; });
    std::uint64_t total = own_bytes_;
    std::uint64_t total_lasting = own_lasting_;
    for (const auto* chunk : removed) {
        total -= chunk->document_bytes;
        total_lasting -= chunk->lasting_bytes;
    }
    for (const auto& chunk : added) {
        total += chunk.bytes;
        total_lasting += chunk.lasting;
    }
    if (lasting != nullptr) *lasting = total_lasting;
    auto indexed = own_chunks_.begin();
    auto extra = added.begin();
    for (;;) {
        while (indexed != own_chunks_.end() &&
               std::binary_search(removed.begin(), removed.end(), indexed->second.chunk)) {
            ++indexed;
        }
        const bool from_index =
            indexed != own_chunks_.end() &&
            (extra == added.end() || indexed->first < extra->min_order);
        if (!from_index && extra == added.end()) break;
        const OwnChunk& next = from_index ? indexed->second : *extra;
        if (from_index) {
            ++indexed;
        } else {
            ++extra;
        }
        if (!each(next)) break;
    }
    return total;
}

// A message as the JSON string a record writes, or none for text that is not UTF-8 (the write
// then refuses it).
std::optional<std::string> message_text(std::string_view message);

// The expiry of every group past its retention and of old queries, by a pass over the whole
// state: the rule the indexed expiry of the service keeps.
void expire(LogsState& state, std::int64_t now);

// The stream without its events older than `cutoff`, or whose order is at most `through` (its
// lasting events: at most `lasting_through`).
StreamPtr cut_stream(const StreamPtr& stream, std::int64_t cutoff);
StreamPtr evict_stream(const StreamPtr& stream, std::uint64_t through);
StreamPtr evict_stream(const StreamPtr& stream, std::uint64_t through,
                       std::uint64_t lasting_through);

}  // namespace quoravin::services::logs
