/*
 * Turns the EFS catalog's four maps into a JSON document and change records, and reads both back.
 * A `Change` saves the old value of a key before writing to the state. `record_text` then reads
 * the new values from that state, and the saved ones feed either a rollback or `refresh`, which
 * moves the lookup indexes and byte sizes along. At startup a state from `load` and `replay` goes
 * through `reset`, which checks it and builds the indexes from nothing. Indexes and sizes are
 * derived from the records, so they must follow each change of the state.
 */
#include "services/efs/book.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "services/engine/put_or_erase.hpp"
#include "services/efs/values.hpp"
#include "models/json/members.hpp"

namespace quoravin::services::efs {

using nlohmann::json;

namespace {

// Indexed by the value of `Book::Map`, so the order must match that enum. `load` also walks it for
// the members a document must have.
constexpr const char* map_names[] = {"files", "points", "targets", "nodes"};

// Nodes are not held as json, so `Map::nodes` has no map here and would fall through to the
// targets. Callers branch on it first, and node writes go through `put_node`.
std::map<std::string, json>& records(State& state, Book::Map map) {
    switch (map) {
        case Book::Map::files:
            return state.files;
        case Book::Map::points:
            return state.points;
        default:
            return state.targets;
    }
}

// The cast only reuses the switch above; the map comes back const, so nothing is written through
// it.
const std::map<std::string, json>& records(const State& state, Book::Map map) {
    return records(const_cast<State&>(state), map);
}

// The map's name goes in front because one key may stand in two maps: "files/us-east-1:fs-a" and
// "nodes/us-east-1:fs-a" are counted apart.
std::string size_key(Book::Map map, const std::string& key) {
    return std::string(map_names[static_cast<int>(map)]) + '/' + key;
}

// Reads an id or mode that must fit 32 bits. The library holds integers as signed or unsigned, so
// each kind gets its own range check before the narrowing cast: 4294967296 is refused in the first
// branch, -1 in the second. A fraction such as 1.0 is no integer and is refused too.
std::uint32_t node_field(const json& value) {
    if (!value.is_number_integer()) throw catalog_corrupt();
    if (value.is_number_unsigned()) {
        const auto read = value.get<std::uint64_t>();
        if (read > std::numeric_limits<std::uint32_t>::max()) throw catalog_corrupt();
        return static_cast<std::uint32_t>(read);
    }
    const auto read = value.get<std::int64_t>();
    if (read < 0 || read > std::numeric_limits<std::uint32_t>::max()) throw catalog_corrupt();
    return static_cast<std::uint32_t>(read);
}

// Uses `find` because `[]` on a const object requires the member to be there.
const json& member(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) throw catalog_corrupt();
    return *found;
}

// With `objects_only` a record that is no object makes the catalog invalid, not corrupt, since the
// map around it has the right shape. File systems are loaded without that check; `reset` examines
// their members later.
std::map<std::string, json> record_map(const json& value, bool objects_only) {
    if (!value.is_object()) throw catalog_corrupt();
    std::map<std::string, json> out;
    for (const auto& item : value.items()) {
        if (objects_only && !item.value().is_object()) throw catalog_invalid();
        out.emplace(item.key(), item.value());
    }
    return out;
}

std::map<std::string, Node> node_map(const json& value) {
    if (!value.is_object()) throw catalog_corrupt();
    std::map<std::string, Node> out;
    for (const auto& item : value.items()) out.emplace(item.key(), node_of(item.value()));
    return out;
}

// The bytes the keys of `replaced` now take in the document.
void measure(const State& state, const Book::Replaced& replaced, engine::DocumentSizes* sizes) {
    // A null `sizes` means nobody counts bytes, so the dumping is skipped.
    if (sizes == nullptr) return;
    for (const auto& entry : replaced) {
        // Stays 0 for a key the state no longer holds, which replaces the size set for it earlier.
        std::size_t bytes = 0;
        if (entry.map == Book::Map::nodes) {
            const auto found = state.nodes.find(entry.key);
            if (found != state.nodes.end()) {
                // A 10-byte key whose node dumps to 30 bytes counts 10 + 30 + 4 = 44. `reset` uses
                // the same sum, so the two must change together.
                bytes = entry.key.size() + node_json(found->second).dump().size() + 4;
            }
        } else {
            const auto& held = records(state, entry.map);
            const auto found = held.find(entry.key);
            if (found != held.end()) bytes = entry.key.size() + found->second.dump().size() + 4;
        }
        sizes->set(size_key(entry.map, entry.key), bytes);
    }
}

// Calls `visit(index, index_key)` for every index entry the record `key` of `map` stands in.
template <class Visit>
void entries_of(Book::Indexes& indexes, Book::Map map, const json& record, Visit visit) {
    // `add` and `remove` both come through here, so a record leaves exactly the entries it
    // entered, provided both are given the same content. A record without a text "Region" stands
    // in no index.
    if (map == Book::Map::nodes) return;
    const auto* region = models::json::text_member(record, "Region");
    if (region == nullptr) return;
    if (map == Book::Map::files) {
        if (const auto* token = models::json::text_member(record, "CreationToken")) {
            visit(indexes.file_tokens, std::make_pair(*region, *token));
        }
        // A file system is found by its token alone; going on would list it under its own
        // "FileSystemId" as if it were a mount target.
        return;
    }
    if (map == Book::Map::points) {
        if (const auto* token = models::json::text_member(record, "ClientToken")) {
            visit(indexes.point_tokens, std::make_pair(*region, *token));
        }
    }
    // Access points arrive here after their token, mount targets directly. A point in us-east-1
    // naming fs-a is listed in `points` under us-east-1:fs-a, the key of that file system's own
    // record.
    if (const auto* file_system = models::json::text_member(record, "FileSystemId")) {
        visit(map == Book::Map::points ? indexes.points : indexes.targets,
              key_of(*region, *file_system));
    }
}

// Looks up without inserting, so a miss leaves the index as it was. The shared empty set lets a
// miss return a reference too. A set that was found lives only until its last key is removed, so
// callers must not hold it across a change.
const Book::Indexes::Keys& keys_in(const auto& index, const auto& index_key) {
    static const Book::Indexes::Keys none;
    const auto found = index.find(index_key);
    return found == index.end() ? none : found->second;
}

}  // namespace

Book::Indexes Book::Indexes::of(const State& state) {
    Indexes out;
    for (const auto map : {Map::files, Map::points, Map::targets}) {
        for (const auto& [key, record] : records(state, map)) out.add(map, key, record);
    }
    return out;
}

// Creates the key set on first use; adding a key twice changes nothing.
void Book::Indexes::add(Map map, const std::string& key, const json& record) {
    entries_of(*this, map, record,
               [&](auto& index, const auto& index_key) { index[index_key].insert(key); });
}

// Needs the record as it was when added, because the entries are worked out from its members.
void Book::Indexes::remove(Map map, const std::string& key, const json& record) {
    entries_of(*this, map, record, [&](auto& index, const auto& index_key) {
        const auto found = index.find(index_key);
        if (found == index.end()) return;
        found->second.erase(key);
        // An emptied set has to go: `Indexes::of` never creates one, and a leftover would make the
        // kept indexes differ from rebuilt ones.
        if (found->second.empty()) index.erase(found);
    });
}

const Book::Indexes::Keys& Book::files_by_token(const std::string& region,
                                                const std::string& token) const {
    return keys_in(indexes_.file_tokens, std::make_pair(region, token));
}

const Book::Indexes::Keys& Book::points_by_token(const std::string& region,
                                                 const std::string& token) const {
    return keys_in(indexes_.point_tokens, std::make_pair(region, token));
}

const Book::Indexes::Keys& Book::points_of(const std::string& file_system_key) const {
    return keys_in(indexes_.points, file_system_key);
}

const Book::Indexes::Keys& Book::targets_of(const std::string& file_system_key) const {
    return keys_in(indexes_.targets, file_system_key);
}

// Compares plain ranges, so the locale has no say. "us-east-1" passes and "us/east" does not; an
// empty name passes, as no character fails.
bool region_text(std::string_view region) {
    return std::all_of(region.begin(), region.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

AwsError catalog_corrupt() { return AwsError("InternalFailure", "EFS catalog corrupt", 500); }
AwsError catalog_invalid() { return AwsError("InternalFailure", "EFS catalog invalid", 500); }

json node_json(const Node& node) {
    return {{"gid", node.gid}, {"mode", node.mode}, {"uid", node.uid}};
}

Node node_of(const json& value) {
    // The array form goes by position, uid, gid, mode, unlike the sorted members of the object:
    // [0,0,493] is root's node with mode 0755. Extra members of an object are ignored, but an
    // array must have exactly three items.
    if (value.is_array()) {
        if (value.size() != 3) throw catalog_corrupt();
        return {node_field(value[0]), node_field(value[1]), node_field(value[2])};
    }
    if (!value.is_object()) throw catalog_corrupt();
    return {node_field(member(value, "uid")), node_field(member(value, "gid")),
            node_field(member(value, "mode"))};
}

// Must run before the write it guards. Only the first touch is kept: after "a" becomes "x" and
// then "y" in one change, the entry still holds "a", which is what a rollback needs. Both
// optionals stay empty for a key that was absent.
void Book::Change::keep(Map map, const std::string& key) {
    if (!touched_.emplace(map, key).second) return;
    Entry entry{map, key, std::nullopt, std::nullopt};
    if (map == Map::nodes) {
        const auto found = state_.nodes.find(key);
        if (found != state_.nodes.end()) entry.node = found->second;
    } else {
        const auto& held = records(state_, map);
        const auto found = held.find(key);
        if (found != held.end()) entry.record = found->second;
    }
    replaced_.push_back(std::move(entry));
}

void Book::Change::put(Map map, const std::string& key, json record) {
    keep(map, key);
    records(state_, map)[key] = std::move(record);
}

void Book::Change::put_node(const std::string& key, Node node) {
    keep(Map::nodes, key);
    state_.nodes[key] = node;
}

void Book::Change::erase(Map map, const std::string& key) {
    if (map == Map::nodes) {
        // An absent key is left untouched, so it adds neither an entry nor a null to the record.
        if (!state_.nodes.contains(key)) return;
        keep(map, key);
        state_.nodes.erase(key);
        return;
    }
    auto& held = records(state_, map);
    if (!held.contains(key)) return;
    keep(map, key);
    held.erase(key);
}

// Takes the values from the state as it is now, so several writes to one key leave just the last.
// Call it before `take`, which hands over the entries it walks.
std::string Book::Change::record_text() const {
    // Starts as an object so that a change that touched nothing gives {}, which `replay` accepts;
    // a default json would dump as null and be refused.
    json record = json::object();
    for (const auto& entry : replaced_) {
        auto& written = record[map_names[static_cast<int>(entry.map)]];
        if (entry.map == Map::nodes) {
            const auto found = state_.nodes.find(entry.key);
            written[entry.key] = found == state_.nodes.end() ? json() : node_json(found->second);
        } else {
            const auto& held = records(state_, entry.map);
            const auto found = held.find(entry.key);
            written[entry.key] = found == held.end() ? json() : found->second;
        }
    }
    return record.dump();
}

void Book::restore(State& state, const Replaced& replaced) {
    // Goes backwards so that, if a list held a key twice, the oldest value would be written last
    // and stand.
    for (auto entry = replaced.rbegin(); entry != replaced.rend(); ++entry) {
        if (entry->map == Map::nodes) {
            engine::put_or_erase(state.nodes, entry->key, entry->node);
            continue;
        }
        engine::put_or_erase(records(state, entry->map), entry->key, entry->record);
    }
}

// Expects `state` to hold the new values already and `replaced` the old ones. The old record
// leaves the indexes before the new one enters; the other way round, a record that kept its token
// would be taken out again. When a token goes from t1 to t2, the key moves from the set of t1 to
// that of t2.
void Book::refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
    for (const auto& entry : replaced) {
        if (entry.map == Map::nodes) continue;
        if (entry.record) indexes_.remove(entry.map, entry.key, *entry.record);
        const auto& held = records(state, entry.map);
        const auto found = held.find(entry.key);
        if (found != held.end()) indexes_.add(entry.map, entry.key, found->second);
    }
    measure(state, replaced, sizes);
}

void Book::restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
    // The new records leave the indexes first, while the state still holds them; after the
    // rollback their tokens could no longer be read.
    for (const auto& entry : replaced) {
        if (entry.map == Map::nodes) continue;
        const auto& held = records(state, entry.map);
        const auto found = held.find(entry.key);
        if (found != held.end()) indexes_.remove(entry.map, entry.key, found->second);
    }
    restore(state, replaced);
    // A key that was absent before the change has no old record, so it simply stays out.
    for (const auto& entry : replaced) {
        if (entry.map != Map::nodes && entry.record) {
            indexes_.add(entry.map, entry.key, *entry.record);
        }
    }
    measure(state, replaced, sizes);
}

// All checks come before the indexes are replaced or a directory is removed, so a refused catalog
// leaves both alone. Without a root the checks and steps on the host are skipped.
void Book::reset(const State& state, engine::DocumentSizes* sizes) {
    for (const auto& [key, record] : state.files) {
        const auto id = text(record, "FileSystemId");
        const auto region = text(record, "Region");
        const auto owner = record.find("OwnerId");
        if (key != key_of(region, id) || owner == record.end() || !owner->is_string() ||
            owner->get<std::string>() != account_ || !region_text(region) || !valid_id(id)) {
            throw catalog_invalid();
        }
        if (root_ != nullptr && !root_->backing_exists(region, id)) {
            throw AwsError("InternalFailure",
                           "EFS backing directory missing; recover storage before startup", 500);
        }
    }
    indexes_ = Indexes::of(state);
    if (sizes != nullptr) {
        for (const auto map : {Map::files, Map::points, Map::targets}) {
            for (const auto& [key, record] : records(state, map)) {
                sizes->set(size_key(map, key), key.size() + record.dump().size() + 4);
            }
        }
        for (const auto& [key, node] : state.nodes) {
            sizes->set(size_key(Map::nodes, key), key.size() + node_json(node).dump().size() + 4);
        }
    }
    if (root_ == nullptr) return;
    for (const auto& tombstone : root_->tombstones()) {
        // One tombstone that cannot be removed is logged and the rest are still tried, so it does
        // not stop the startup.
        try {
            root_->remove_tree(tombstone);
        } catch (const AwsError& error) {
            spdlog::warn("EFS could not remove the leftover {}: {}", tombstone, error.message);
        }
    }
    std::string orphans;
    for (const auto& key : root_->backing_keys()) {
        if (state.files.contains(key)) continue;
        if (!orphans.empty()) orphans += ", ";
        orphans += key;
    }
    if (!orphans.empty()) {
        spdlog::warn("EFS backing directories that no file system names (left in place): {}",
                     orphans);
    }
}

json Book::document(const State& state) {
    // Each starts as an object because an empty map must be written as {}; null would be refused
    // by `load`.
    json files = json::object();
    json points = json::object();
    json targets = json::object();
    json nodes = json::object();
    for (const auto& [key, record] : state.files) files[key] = record;
    for (const auto& [key, record] : state.points) points[key] = record;
    for (const auto& [key, record] : state.targets) targets[key] = record;
    for (const auto& [key, node] : state.nodes) nodes[key] = node_json(node);
    return {{"files", std::move(files)},
            {"nodes", std::move(nodes)},
            {"points", std::move(points)},
            {"targets", std::move(targets)}};
}

State Book::load(const json& document, const std::vector<std::string>& repeated) {
    // A parsed object holds a name once, so the repeats have to be reported by whoever read the
    // text.
    if (!repeated.empty()) throw catalog_corrupt();
    State state;
    // The array's order is that of `map_names`, with nodes last, not the sorted order of the
    // object form.
    if (document.is_array()) {
        if (document.size() != 4) throw catalog_corrupt();
        state.files = record_map(document[0], false);
        state.points = record_map(document[1], true);
        state.targets = record_map(document[2], true);
        state.nodes = node_map(document[3]);
        return state;
    }
    if (!document.is_object()) throw catalog_corrupt();
    // The types first, then the records: a document of the wrong shape is corrupt whatever
    // its records hold.
    for (const auto* name : map_names) {
        if (!member(document, name).is_object()) throw catalog_corrupt();
    }
    // `[]` on the const document relies on the loop above having found all four members.
    state.files = record_map(document["files"], false);
    state.nodes = node_map(document["nodes"]);
    state.points = record_map(document["points"], true);
    state.targets = record_map(document["targets"], true);
    return state;
}

// Values are whole, so applying a record to a state that already holds it changes nothing. A null
// erases, and erasing an absent key does no harm.
void Book::replay(State& state, const json& record) {
    if (!record.is_object()) throw catalog_corrupt();
    for (const auto& item : record.items()) {
        const auto& name = item.key();
        const auto& values = item.value();
        if (!values.is_object()) throw catalog_corrupt();
        if (name == "nodes") {
            for (const auto& node : values.items()) {
                if (node.value().is_null()) {
                    state.nodes.erase(node.key());
                } else {
                    state.nodes[node.key()] = node_of(node.value());
                }
            }
            continue;
        }
        // A name outside the four maps throws from within the expression, before a map is chosen.
        const auto map = name == "files"     ? Map::files
                         : name == "points"  ? Map::points
                         : name == "targets" ? Map::targets
                                             : throw catalog_corrupt();
        auto& held = records(state, map);
        for (const auto& written : values.items()) {
            if (written.value().is_null()) {
                held.erase(written.key());
            } else {
                // The same rule as in `load`: a file-system value of another type is let through
                // here.
                if (map != Map::files && !written.value().is_object()) throw catalog_invalid();
                held[written.key()] = written.value();
            }
        }
    }
}

// The empty document, {"files":{},"nodes":{},"points":{},"targets":{}}, takes 48 bytes.
std::size_t Book::frame() { return document(State{}).dump().size(); }

}  // namespace quoravin::services::efs
