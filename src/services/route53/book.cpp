/*
 * Keeps the Route 53 state by turning each write into a JSON entry and applying that entry to the
 * maps. A Change method builds the entry, runs it through Book::apply, and stores both the entry,
 * for the log, and the value it replaced, for undo. Replay feeds logged entries to the same apply,
 * so live and replayed states are made by one piece of code. refresh and reset then bring the size
 * counts up to date and publish a copy of the state for readers. document and load convert the
 * whole state to and from the checkpoint, where record sets sit inside their zones instead of in a
 * map of their own.
 */
#include "services/route53/book.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

#include "models/route53/document.hpp"
#include "services/engine/put_or_erase.hpp"

namespace quoravin::services::route53::zones {
namespace {

using models::route53::ChangeId;
using models::route53::DnsName;
using models::route53::RecordType;
using models::route53::ZoneId;
using nlohmann::json;

using Old = Book::Old;

// Two sets with the same name, type and set identifier get the same place, so writing one replaces
// the other.
RecordPlace place_of(const std::string& zone, const RecordSet& record) {
    return {zone, records::key(record)};
}

// The first place of a zone's sets, and of its sets at a name.
RecordPlace zone_start(const std::string& zone) { return {zone, {}}; }

// Headers in the state must have no sets in them: put_zone compares whole headers, and whole()
// fills the list from the records map.
HostedZone header_of(HostedZone zone) {
    zone.records.clear();
    return zone;
}

// Must be given the header as it was stored, because the name and the private flag in it decide
// which index entry is touched.
void index_remove(ZoneState& state, const HostedZone& zone) {
    if (zone.is_private) return;
    const auto* ids = state.public_by_name.find(zone.name.text());
    if (ids == nullptr) return;
    // Works on a copy of the list and puts that back, as find gives read access only. When the
    // last id goes, the name is erased, so the index holds no empty lists.
    auto left = *ids;
    std::erase(left, zone.id.text());
    if (left.empty()) {
        state.public_by_name.erase(zone.name.text());
    } else {
        state.public_by_name.insert_or_assign(zone.name.text(), std::move(left));
    }
}

void index_add(ZoneState& state, const HostedZone& zone) {
    if (zone.is_private) return;
    const auto* ids = state.public_by_name.find(zone.name.text());
    auto all = ids == nullptr ? std::vector<std::string>() : *ids;
    // Inserting at the lower bound keeps the ids sorted: adding "Z2" to ["Z1", "Z3"] gives ["Z1",
    // "Z2", "Z3"]. An id already present is left alone, so adding twice does no harm.
    const auto at = std::lower_bound(all.begin(), all.end(), zone.id.text());
    if (at != all.end() && *at == zone.id.text()) return;
    all.insert(at, zone.id.text());
    state.public_by_name.insert_or_assign(zone.name.text(), std::move(all));
}

// Sets (or removes) a zone header, keeping the public index; gives what it held.
std::optional<HostedZone> set_zone(ZoneState& state, const std::string& id,
                                   std::optional<HostedZone> zone) {
    std::optional<HostedZone> old;
    // The old header is copied and taken out of the index before the new one goes in. A zone whose
    // name or private flag changes would otherwise stay listed under its old name.
    if (const auto* found = state.zones.find(id)) {
        old = *found;
        index_remove(state, *found);
    }
    if (zone) {
        // Has to come before the next line, which moves the header away.
        index_add(state, *zone);
        state.zones.insert_or_assign(id, std::move(*zone));
    } else {
        state.zones.erase(id);
    }
    return old;
}

// The counterpart of set_zone for maps without an index. The old value is copied out before the
// write, since the found pointer refers to the map's own entry; an empty result means the key was
// new, and undo then removes it.
template <class Map, class Key, class Value>
std::optional<Value> set_entry(Map& map, const Key& key, std::optional<Value> value) {
    std::optional<Value> old;
    if (const auto* found = map.find(key)) old = *found;
    engine::put_or_erase(map, key, std::move(value));
    return old;
}

// The leading "r" keeps records apart from the "z", "c", "h" and "m" keys used for the other maps.
// The set identifier's tab is written even when the identifier is empty, so the key then ends in a
// tab.
std::string size_key(const RecordPlace& place) {
    std::string key = "r\n" + place.zone;
    for (const auto& label : place.key.labels) key += "\n" + label;
    return key + "\t" + place.key.kind + "\t" + place.key.set_identifier;
}

// Length of the compact JSON text plus a fixed 8, so an empty object counts as 10.
std::size_t bytes_of(const json& value) { return value.dump().size() + 8; }

// Reads one entry's record place: [zone, name, kind, set identifier or null].
RecordPlace read_place(const json& entry) {
    // Builds a set with just the identifying fields and lets place_of derive the key, so a place
    // read from the log equals the one computed from a live set.
    const auto& where = entry.at("record");
    if (!where.is_array() || where.size() != 4) throw std::invalid_argument("record place");
    RecordSet probe;
    probe.name = DnsName::stored(where.at(1).get<std::string>());
    probe.kind = RecordType::stored(where.at(2).get<std::string>());
    if (!where.at(3).is_null()) probe.set_identifier = where.at(3).get<std::string>();
    return place_of(where.at(0).get<std::string>(), probe);
}

json place_json(const std::string& zone, const RecordSet& record) {
    return json::array({zone, record.name.text(), record.kind.text(),
                        record.set_identifier ? json(*record.set_identifier) : json(nullptr)});
}

}  // namespace

std::vector<RecordSet> ZoneState::records_of(const std::string& zone) const {
    std::vector<RecordSet> found;
    // A zone's places are contiguous in the map, so the scan starts at the zone's lowest possible
    // place and stops at the first other zone. An unknown zone gives an empty list.
    for (auto at = records.lower_bound(zone_start(zone)); at != records.end(); ++at) {
        if (at->first.zone != zone) break;
        found.push_back(at->second);
    }
    return found;
}

std::vector<RecordSet> ZoneState::records_at(const std::string& zone, const std::string& name,
                                             const std::string* kind) const {
    // An empty type and an empty identifier sort first, so the scan begins ahead of every set at
    // the name. With type "A" it starts at A without an identifier, goes on through A with "one",
    // and ends at TXT.
    RecordPlace start{zone, {models::route53::labels_of(name), kind ? *kind : "", ""}};
    std::vector<RecordSet> found;
    for (auto at = records.lower_bound(start); at != records.end(); ++at) {
        // Names below this one sort after its own sets, so the first different label list ends the
        // search.
        if (at->first.zone != zone || at->first.key.labels != start.key.labels) break;
        if (kind != nullptr && at->first.key.kind != *kind) break;
        found.push_back(at->second);
    }
    return found;
}

HostedZone ZoneState::whole(const HostedZone& header) const {
    auto zone = header;
    zone.records = records_of(header.id.text());
    return zone;
}

void Book::Change::put_zone(HostedZone header) {
    // Cleared before the comparison: the held header has no sets, so one that came with sets would
    // never compare equal and would be logged again each time.
    header.records.clear();
    if (const auto* held = state_.zones.find(header.id.text()); held && *held == header) return;
    auto entry = json{{"zone", header.id.text()}, {"value", models::route53::to_json(header)}};
    // The state is changed from the JSON entry and not from the header itself, so anything the
    // JSON form does not carry is missing live as well as after replay. The entry is moved into
    // the log list only afterwards, because apply still reads it.
    replaced_.olds.push_back(Book::apply(state_, entry));
    records_.push_back(std::move(entry));
}

void Book::Change::remove_zone(const std::string& id) {
    // The sets go first, each with its own entry, since removing a header does not touch the
    // records map. The loop runs over a copied list, so erasing during it is fine. Undo runs
    // backwards and so restores the header before the sets.
    for (const auto& record : state_.records_of(id)) remove_record(id, records::key(record));
    auto entry = json{{"zone", id}, {"value", nullptr}};
    replaced_.olds.push_back(Book::apply(state_, entry));
    records_.push_back(std::move(entry));
}

void Book::Change::put_record(const std::string& zone, const RecordSet& record) {
    // Writing an identical set is a no-op: no log entry and nothing to undo.
    if (const auto* held = state_.records.find(place_of(zone, record)); held && *held == record) {
        return;
    }
    auto entry =
        json{{"record", place_json(zone, record)}, {"value", models::route53::to_json(record)}};
    replaced_.olds.push_back(Book::apply(state_, entry));
    records_.push_back(std::move(entry));
}

void Book::Change::remove_record(const std::string& zone, const records::Key& key) {
    const auto* held = state_.records.find(RecordPlace{zone, key});
    if (held == nullptr) return;
    // The entry must be built before apply runs, because apply erases the set that held points to.
    // The name is taken from the held set, as the key has labels and not the name's text. A
    // missing set returns earlier and logs nothing.
    auto entry = json{{"record", place_json(zone, *held)}, {"value", nullptr}};
    replaced_.olds.push_back(Book::apply(state_, entry));
    records_.push_back(std::move(entry));
}

// Unlike the zone and record writes, this one does not compare with the held value, so putting the
// same change twice logs it twice.
void Book::Change::put_change(const ChangeInfo& change) {
    auto entry = json{{"change", change.id.text()}, {"value", models::route53::to_json(change)}};
    replaced_.olds.push_back(Book::apply(state_, entry));
    records_.push_back(std::move(entry));
}

void Book::Change::put_check(const std::string& id, std::optional<json> check) {
    // Null in the entry stands for removal. A check whose own JSON is null therefore cannot be
    // stored; passing one removes the entry, just as passing none does.
    auto entry = json{{"check", id}, {"value", check ? std::move(*check) : json(nullptr)}};
    replaced_.olds.push_back(Book::apply(state_, entry));
    records_.push_back(std::move(entry));
}

// Follows the same null rule as put_check.
void Book::Change::put_metric_work(const std::string& id, std::optional<json> work) {
    auto entry = json{{"metric_work", id}, {"value", work ? std::move(*work) : json(nullptr)}};
    replaced_.olds.push_back(Book::apply(state_, entry));
    records_.push_back(std::move(entry));
}

Book::Book() : shelf_(std::make_shared<Shelf>()) {}

// The key present in the entry selects the map. In each branch the place and the value are parsed
// before the map is written, so an entry that fails to parse throws with the state unchanged.
Old Book::apply(State& state, const json& entry) {
    Old old;
    const auto& value = entry.at("value");
    if (entry.contains("zone")) {
        old.map = Old::Map::zone;
        old.id = entry.at("zone").get<std::string>();
        std::optional<HostedZone> zone;
        if (!value.is_null()) zone = header_of(models::route53::zone_from_json(value));
        old.zone = set_zone(state, old.id, std::move(zone));
    } else if (entry.contains("record")) {
        old.map = Old::Map::record;
        old.place = read_place(entry);
        std::optional<RecordSet> record;
        if (!value.is_null()) record = models::route53::record_from_json(value);
        old.record = set_entry(state.records, *old.place, std::move(record));
    } else if (entry.contains("change")) {
        old.map = Old::Map::change;
        old.id = entry.at("change").get<std::string>();
        std::optional<ChangeInfo> change;
        if (!value.is_null()) change = models::route53::change_from_json(value);
        old.change = set_entry(state.changes, old.id, std::move(change));
    } else if (entry.contains("check")) {
        old.map = Old::Map::check;
        old.id = entry.at("check").get<std::string>();
        // Null becomes an empty optional here; passed on as it is, it would be stored as a JSON
        // null instead of removing the check.
        old.json = set_entry(state.checks, old.id,
                             value.is_null() ? std::nullopt : std::optional<json>(value));
    } else if (entry.contains("metric_work")) {
        old.map = Old::Map::metric_work;
        old.id = entry.at("metric_work").get<std::string>();
        old.json = set_entry(state.metric_work, old.id,
                             value.is_null() ? std::nullopt : std::optional<json>(value));
    } else {
        throw std::invalid_argument("unknown entry");
    }
    return old;
}

void Book::undo(State& state, const Replaced& replaced) {
    // Newest first, because one change may write the same key more than once. If a TTL went from
    // 60 to 300 to 900, the old values are 60 and 300; going backwards sets 300 and then 60, while
    // going forwards would end at 300.
    for (auto old = replaced.olds.rbegin(); old != replaced.olds.rend(); ++old) {
        switch (old->map) {
            case Old::Map::zone:
                // Goes through set_zone so that the public index is restored with the header. An
                // empty old value removes a zone that the change had created.
                set_zone(state, old->id, old->zone);
                break;
            case Old::Map::record:
                set_entry(state.records, *old->place, old->record);
                break;
            case Old::Map::change:
                set_entry(state.changes, old->id, old->change);
                break;
            case Old::Map::check:
                set_entry(state.checks, old->id, old->json);
                break;
            case Old::Map::metric_work:
                set_entry(state.metric_work, old->id, old->json);
                break;
        }
    }
}

// The old values serve only to tell which keys were touched; the sizes are measured on the state
// passed in. A key listed twice simply gets the same number twice, and one no longer in the state
// gets 0.
void Book::refresh(const State& state, const Replaced& replaced,
                   engine::DocumentSizes* sizes) const {
    if (sizes != nullptr) {
        for (const auto& old : replaced.olds) {
            switch (old.map) {
                case Old::Map::zone: {
                    const auto* zone = state.zones.find(old.id);
                    sizes->set("z\n" + old.id,
                               zone ? bytes_of(models::route53::to_json(*zone)) : 0);
                    break;
                }
                case Old::Map::record: {
                    const auto* record = state.records.find(*old.place);
                    sizes->set(size_key(*old.place),
                               record ? bytes_of(models::route53::to_json(*record)) : 0);
                    break;
                }
                case Old::Map::change: {
                    const auto* change = state.changes.find(old.id);
                    sizes->set("c\n" + old.id,
                               change ? bytes_of(models::route53::to_json(*change)) : 0);
                    break;
                }
                case Old::Map::check: {
                    const auto* check = state.checks.find(old.id);
                    // Checks and metric work add the length of their id to the value's bytes;
                    // zones and changes count the value alone.
                    sizes->set("h\n" + old.id, check ? bytes_of(*check) + old.id.size() : 0);
                    break;
                }
                case Old::Map::metric_work: {
                    const auto* work = state.metric_work.find(old.id);
                    sizes->set("m\n" + old.id, work ? bytes_of(*work) + old.id.size() : 0);
                    break;
                }
            }
        }
    }
    // Publishing happens even when no sizes are kept, since readers depend on the snapshot.
    publish(state);
}

// Measures every entry in the state, not just touched ones. The keys and formulas must stay the
// same as in refresh, or a later change would count an entry under a second key or with a
// different measure.
void Book::reset(const State& state, engine::DocumentSizes* sizes) const {
    if (sizes != nullptr) {
        state.zones.for_each([&](const std::string& id, const HostedZone& zone) {
            sizes->set("z\n" + id, bytes_of(models::route53::to_json(zone)));
        });
        state.records.for_each([&](const RecordPlace& place, const RecordSet& record) {
            sizes->set(size_key(place), bytes_of(models::route53::to_json(record)));
        });
        state.changes.for_each([&](const std::string& id, const ChangeInfo& change) {
            sizes->set("c\n" + id, bytes_of(models::route53::to_json(change)));
        });
        state.checks.for_each([&](const std::string& id, const json& check) {
            sizes->set("h\n" + id, bytes_of(check) + id.size());
        });
        state.metric_work.for_each([&](const std::string& id, const json& work) {
            sizes->set("m\n" + id, bytes_of(work) + id.size());
        });
    }
    publish(state);
}

AwsError Book::over_limit() const {
    return AwsError("LimitsExceeded", "The Route 53 catalog would grow beyond its size limit", 400);
}

json Book::document(const State& state) {
    // Starts as an object, not as a default null value, because load refuses a document whose
    // zones or changes are not objects, even when there are none.
    auto zones = json::object();
    state.zones.for_each([&](const std::string& id, const HostedZone& zone) {
        // Sets are nested in their zone here, while log entries hold them one by one. The public
        // index is not written at all; load rebuilds it from the headers.
        zones[id] = models::route53::to_json(state.whole(zone));
    });
    auto changes = json::object();
    state.changes.for_each([&](const std::string& id, const ChangeInfo& change) {
        changes[id] = models::route53::to_json(change);
    });
    auto checks = json::object();
    state.checks.for_each([&](const std::string& id, const json& check) { checks[id] = check; });
    auto work = json::object();
    state.metric_work.for_each([&](const std::string& id, const json& each) { work[id] = each; });
    return {{"schema", 1},
            {"state",
             {{"changes", std::move(changes)},
              {"checks", std::move(checks)},
              {"metric_work", std::move(work)},
              {"zones", std::move(zones)}}}};
}

Book::State Book::load(const json& document) {
    // The schema must be the integer 1: a missing field, the text "1" or 1.0 gives the mismatch
    // error. The object test comes first in the condition below, so the iterator is looked at only
    // for an object.
    const auto schema = document.is_object() ? document.find("schema") : document.end();
    if (!document.is_object() || schema == document.end() || !schema->is_number_integer() ||
        schema->get<std::int64_t>() != 1) {
        throw AwsError::internal("Route 53 catalog schema mismatch");
    }
    State state;
    try {
        const auto& stored = document.at("state");
        if (!stored.is_object()) throw std::invalid_argument("state");
        const auto& zones = stored.at("zones");
        const auto& changes = stored.at("changes");
        if (!zones.is_object() || !changes.is_object()) throw std::invalid_argument("maps");
        std::vector<std::pair<std::string, HostedZone>> headers;
        std::vector<std::pair<RecordPlace, RecordSet>> sets;
        for (const auto& [id, value] : zones.items()) {
            auto zone = models::route53::zone_from_json(value);
            // The sets have to be copied out before header_of empties the list on the next line.
            for (auto& record : zone.records) sets.emplace_back(place_of(id, record), record);
            headers.emplace_back(id, header_of(std::move(zone)));
        }
        for (const auto& [id, header] : headers) {
            state.zones.insert_or_assign(id, header);
            index_add(state, header);
        }
        // from_sorted is given the sets in ascending order with no repeated place. The sort brings
        // equal places together and the erase below keeps one of each, as a zone's list in the
        // document may name a set twice.
        std::sort(sets.begin(), sets.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        sets.erase(std::unique(sets.begin(), sets.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   sets.end());
        state.records = PersistentMap<RecordPlace, RecordSet>::from_sorted(std::move(sets));
        for (const auto& [id, value] : changes.items()) {
            state.changes.insert_or_assign(id, models::route53::change_from_json(value));
        }
        // These two maps may be absent and then stay empty, whereas a missing zones or changes map
        // fails the load. If present, they must be objects.
        for (const char* name : {"checks", "metric_work"}) {
            const auto found = stored.find(name);
            if (found == stored.end()) continue;
            if (!found->is_object()) throw std::invalid_argument(name);
            // The string_view makes this a comparison of text; comparing the two character
            // pointers would not.
            auto& map = std::string_view(name) == "checks" ? state.checks : state.metric_work;
            for (const auto& [id, value] : found->items()) map.insert_or_assign(id, value);
        }
    } catch (const AwsError&) {
        // Kept as it is, so that an error which already has its own code and message is not
        // replaced by the general one below.
        throw;
    } catch (const std::exception& error) {
        // The detail goes to the log only; the caller gets a fixed message.
        spdlog::warn("route53 catalog does not read: {}", error.what());
        throw AwsError::internal("Invalid Route 53 catalog");
    }
    return state;
}

void Book::replay(State& state, const json& record) {
    try {
        if (!record.is_array()) throw std::invalid_argument("record is not an array");
        // A record is the list of entries one change wrote, applied in that order. The replaced
        // values are dropped, so a failure partway leaves the earlier entries applied, and the
        // caller must not go on with that state.
        for (const auto& entry : record) apply(state, entry);
    } catch (const std::exception& error) {
        throw invalid(error.what());
    }
}

// Logs the reason and returns the error without throwing; replay throws it.
AwsError Book::invalid(const std::string& what) {
    spdlog::warn("route53 log record does not read: {}", what);
    return AwsError::internal("Invalid Route 53 catalog");
}

}  // namespace quoravin::services::route53::zones
