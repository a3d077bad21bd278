// The Route 53 state as the logged-state engine keeps it ("route53"): zone headers, record sets
// keyed by zone and record key, the change history, health checks and queued metric work, each in
// a PersistentMap, with an index of the public zones by name. A change writes whole values (a set
// put or removed, a zone header, a change entry, a check, a metric-work entry) and keeps what it
// replaced; its record holds the new values, so replaying from any point gives the same state.
// The checkpoint is the "route53" document ({"schema": 1, "state": {...}}). After every change the
// book publishes an immutable copy of the state that in-process readers use without the lock.
// Owned by one HostedZones; the engine calls it under its lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/error.hpp"
#include "models/persistent_map.hpp"
#include "models/route53/records.hpp"
#include "services/engine/undoing_book.hpp"
#include "services/engine/logged_state.hpp"
#include "services/engine/recorded_change.hpp"
#include "services/route53/records.hpp"

namespace quoravin::services::route53::zones {

using models::PersistentMap;
using models::route53::ChangeInfo;
using models::route53::HostedZone;
using models::route53::RecordSet;

// A record set's place in the state: its zone, then its key in the zone.
struct RecordPlace {
    std::string zone;
    records::Key key;

    bool operator==(const RecordPlace&) const = default;
    auto operator<=>(const RecordPlace&) const = default;
};

// The whole Route 53 state. Zone headers hold no record sets (`records` empty): the sets live in
// `records`, in key order per zone.
struct ZoneState {
    PersistentMap<std::string, HostedZone> zones;
    PersistentMap<RecordPlace, RecordSet> records;
    PersistentMap<std::string, ChangeInfo> changes;
    PersistentMap<std::string, nlohmann::json> checks;
    PersistentMap<std::string, nlohmann::json> metric_work;
    // Public zone name text to the ids of the public zones of that name, in id order.
    PersistentMap<std::string, std::vector<std::string>> public_by_name;

    const HostedZone* zone(const std::string& id) const { return zones.find(id); }
    // The zone's sets in key order.
    std::vector<RecordSet> records_of(const std::string& zone) const;
    // The zone's sets at that name (and type, when given), in key order.
    std::vector<RecordSet> records_at(const std::string& zone, const std::string& name,
                                      const std::string* kind = nullptr) const;
    // The header with its record sets.
    HostedZone whole(const HostedZone& header) const;
};

using Snapshot = std::shared_ptr<const ZoneState>;

struct Book : public engine::UndoingBook<Book> {
    using State = ZoneState;

    // One value a change wrote over, in writing order.
    struct Old {
        enum class Map { zone, record, change, check, metric_work };
        Map map = Map::zone;
        std::string id;                    // all but records
        std::optional<RecordPlace> place;  // records
        std::optional<HostedZone> zone;
        std::optional<RecordSet> record;
        std::optional<ChangeInfo> change;
        std::optional<nlohmann::json> json;  // checks and metric work
    };
    struct Replaced {
        std::vector<Old> olds;
    };

    class Change : public engine::RecordedChange<Book, State, Replaced> {
      public:
        using RecordedChange::RecordedChange;

        // A zone header (its `records` are ignored) put whole; the public index follows. Nothing
        // when the zone holds that header already.
        void put_zone(HostedZone header);
        // Removes the zone and all its record sets.
        void remove_zone(const std::string& id);
        void put_record(const std::string& zone, const RecordSet& record);
        void remove_record(const std::string& zone, const records::Key& key);
        void put_change(const ChangeInfo& change);
        // None removes it.
        void put_check(const std::string& id, std::optional<nlohmann::json> check);
        void put_metric_work(const std::string& id, std::optional<nlohmann::json> work);
    };

    Book();

    // Applies one record's entry: the one road of a change, live and on replay. Gives what it
    // wrote over. Throws std::exception for an entry it cannot read.
    static Old apply(State& state, const nlohmann::json& entry);
    static void undo(State& state, const Replaced& replaced);

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const;
    void reset(const State& state, engine::DocumentSizes* sizes) const;
    AwsError over_limit() const;

    static nlohmann::json document(const State& state);
    // Throws "Route 53 catalog schema mismatch" or "Invalid Route 53 catalog" (InternalFailure).
    static State load(const nlohmann::json& document);
    static void replay(State& state, const nlohmann::json& record);
    static AwsError invalid(const std::string& what);

    // Where the book publishes the state as the last change (or load) left it; shared with the
    // service, which reads it without the lock.
    struct Shelf {
        Snapshot published() const { return snapshot.load(); }
        std::atomic<Snapshot> snapshot{std::make_shared<const ZoneState>()};
        // Counts the snapshots published; raised after each is in place, so a reader that read
        // it before the records never keeps them under a newer number.
        std::atomic<std::uint64_t> generation{0};
    };
    const std::shared_ptr<Shelf>& shelf() const { return shelf_; }

  private:
    void publish(const State& state) const {
        shelf_->snapshot.store(std::make_shared<const ZoneState>(state));
        shelf_->generation.fetch_add(1);
    }
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace quoravin::services::route53::zones
