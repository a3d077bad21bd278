/*
 * Implements the rules by which the logged-state engine changes, logs, restores and measures the
 * monitoring catalog. A change writes straight into the state and remembers what it replaced,
 * which serves both to take it back and to list the keys for its log record. Loading rebuilds a
 * state from a stored document, and replaying applies log records on top of it. The four maps are
 * reached through one pair of helpers that read and write by shelf and text key, so history
 * sequences travel as decimal text. The catalog class passes its calls on to the engine, which
 * owns the state.
 */
#include "services/cloudwatch/catalog.hpp"

#include <array>
#include <charconv>

#include "models/error.hpp"
#include "services/engine/put_or_erase.hpp"

namespace quoravin::services::cloudwatch {

namespace {

using nlohmann::json;

// Indexed by the enum value in `size_key` and `record_text`, so the order must match the
// declaration of Shelf. The names are also the members of the document and of log records:
// renaming one makes stored data unreadable.
constexpr std::array<std::pair<Shelf, const char*>, 4> kShelves{{{Shelf::alarms, "alarms"},
                                                                 {Shelf::dashboards, "dashboards"},
                                                                 {Shelf::history, "history"},
                                                                 {Shelf::pending, "pending"}}};

AwsError unreadable() { return AwsError::internal("Invalid monitoring catalog"); }

// Accepts a key only if all of it is an unsigned decimal number that fits 64 bits: "3" gives 3,
// while "", "-1", "3x" and a number too large give none.
std::optional<std::uint64_t> sequence(const std::string& key) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return value;
}

// The record of `key` on `shelf`, or null.
CatalogRecord record_at(const CatalogState& state, Shelf shelf, const std::string& key) {
    // The return type is spelled out because the two branches, null and a shared pointer, would
    // otherwise have no common deduced form to rely on when this is edited.
    const auto look = [&](const auto& map, const auto& at) -> CatalogRecord {
        const auto found = map.find(at);
        return found == map.end() ? nullptr : found->second;
    };
    // The three text-keyed maps return from the switch. History falls out of it because its map is
    // keyed by number and needs the key parsed first.
    switch (shelf) {
        case Shelf::alarms:
            return look(state.alarms, key);
        case Shelf::dashboards:
            return look(state.dashboards, key);
        case Shelf::pending:
            return look(state.pending, key);
        case Shelf::history:
            break;
    }
    const auto at = sequence(key);
    return at ? look(state.history, *at) : nullptr;
}

// The single place where the maps are written, by changes, undo and replay alike. A null record
// removes the key, so the maps hold no null records and readers may dereference what they find.
void place_record(CatalogState& state, Shelf shelf, const std::string& key, CatalogRecord record) {
    const auto place = [&](auto& map, const auto& at) {
        engine::put_or_erase(map, at, std::move(record));
    };
    switch (shelf) {
        case Shelf::alarms:
            return place(state.alarms, key);
        case Shelf::dashboards:
            return place(state.dashboards, key);
        case Shelf::pending:
            return place(state.pending, key);
        case Shelf::history:
            break;
    }
    // A history key that is not a sequence is dropped without an error, which is why `replay`
    // checks such keys itself before coming here.
    if (const auto at = sequence(key)) place(state.history, *at);
}

// The shelf name keeps equal keys on different shelves apart, as in "alarms/x" and "dashboards/x".
std::string size_key(Shelf shelf, const std::string& key) {
    return std::string(kShelves[static_cast<std::size_t>(shelf)].second) + "/" + key;
}

// Reads a map of object records.
std::map<std::string, CatalogRecord> records(const json& document, const char* name) {
    // A missing member is refused like one of the wrong type; an empty shelf has to be stored as
    // an empty object.
    const auto found = document.find(name);
    if (found == document.end() || !found->is_object()) throw unreadable();
    std::map<std::string, CatalogRecord> out;
    for (auto it = found->begin(); it != found->end(); ++it) {
        if (!it->is_object()) throw unreadable();
        out.emplace(it.key(), std::make_shared<const json>(*it));
    }
    return out;
}

}  // namespace

void CatalogBook::Change::put(Shelf shelf, const std::string& key, CatalogRecord record) {
    // Must come before the write, or the old value would be lost. A key written twice gets two
    // entries, the second holding the first write's value.
    replaced_.push_back({shelf, key, record_at(state_, shelf, key)});
    place_record(state_, shelf, key, std::move(record));
}

void CatalogBook::Change::rollback() { undo(state_, take()); }

// Takes the values from the current state, not from the entries, so it must run while the change
// is still applied. A dashboard put and then removed in one change appears once, as {"dashboards":
// {"main": null}}.
std::string CatalogBook::Change::record_text() const {
    json record = json::object();
    for (const auto& entry : replaced_) {
        const auto now = record_at(state_, entry.shelf, entry.key);
        record[kShelves[static_cast<std::size_t>(entry.shelf)].second][entry.key] =
            now ? *now : json(nullptr);
    }
    // Invalid UTF-8 in a record is replaced rather than making `dump` throw, so such text cannot
    // stop the log record from being written.
    return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

void CatalogBook::undo(State& state, const Replaced& replaced) {
    // Last write first, so that a key written twice ends as it began.
    for (auto entry = replaced.rbegin(); entry != replaced.rend(); ++entry) {
        // An entry with no old record, or a null one, removes the key, which takes back an
        // insertion.
        place_record(state, entry->shelf, entry->key, entry->old.value_or(nullptr));
    }
}

// Measures again only the keys a change touched, including after several writes to one key, since
// it reads the final value. A removed record counts 0. The dashboard "main" with
// {"DashboardBody":"{}"} counts 4 + 22 = 26 bytes; the shelf prefix is not counted.
void CatalogBook::refresh(const State& state, const Replaced& replaced,
                          engine::DocumentSizes* sizes) const {
    if (sizes == nullptr) return;
    for (const auto& entry : replaced) {
        const auto now = record_at(state, entry.shelf, entry.key);
        sizes->set(size_key(entry.shelf, entry.key), now ? entry.key.size() + now->dump().size() : 0);
    }
}

// Measures the whole state. Formula and size keys must stay the same as in `refresh`, or later
// updates would miss the entries made here.
void CatalogBook::reset(const State& state, engine::DocumentSizes* sizes) const {
    if (sizes == nullptr) return;
    const auto count = [&](Shelf shelf, const std::string& key, const CatalogRecord& record) {
        sizes->set(size_key(shelf, key), key.size() + record->dump().size());
    };
    for (const auto& [key, record] : state.alarms) count(Shelf::alarms, key, record);
    for (const auto& [key, record] : state.dashboards) count(Shelf::dashboards, key, record);
    for (const auto& [key, record] : state.pending) count(Shelf::pending, key, record);
    for (const auto& [key, record] : state.history) {
        count(Shelf::history, std::to_string(key), record);
    }
}

AwsError CatalogBook::over_limit() const {
    return AwsError("LimitExceeded", "The monitoring catalog is full", 400);
}

// Turns the state into the form `load` accepts. History becomes a plain array in sequence order,
// without its sequence numbers.
json CatalogBook::document(const State& state) const {
    json out = {{"schema", 1}, {"account", account_}};
    for (const auto& [shelf, name] : kShelves) {
        if (shelf == Shelf::history) continue;
        const auto& map = shelf == Shelf::alarms       ? state.alarms
                          : shelf == Shelf::dashboards ? state.dashboards
                                                       : state.pending;
        // Starts as an object, because a default JSON value is null and `load` would refuse an
        // empty shelf written that way.
        json members = json::object();
        for (const auto& [key, record] : map) members[key] = *record;
        out[name] = std::move(members);
    }
    json history = json::array();
    for (const auto& [_, record] : state.history) history.push_back(*record);
    out["history"] = std::move(history);
    return out;
}

// Checks the shape of the whole document first and the schema and account last, so a malformed
// document is reported as invalid even if it also belongs to another account.
CatalogState CatalogBook::load(const json& document) const {
    if (!document.is_object()) throw unreadable();
    const auto schema = document.find("schema");
    const auto account = document.find("account");
    const auto history = document.find("history");
    if (schema == document.end() || !schema->is_number_integer() || account == document.end() ||
        !account->is_string() || history == document.end() || !history->is_array()) {
        throw unreadable();
    }
    State state;
    state.alarms = records(document, "alarms");
    state.dashboards = records(document, "dashboards");
    state.pending = records(document, "pending");
    std::uint64_t next = 0;
    for (const auto& item : *history) {
        if (!item.is_object()) throw unreadable();
        // Numbers the items anew from 1 in array order: two stored items get 1 and 2, and the next
        // one appended takes 3.
        state.history.emplace(++next, std::make_shared<const json>(item));
    }
    // Reading the account by reference relies on the string check above; on another type `get_ref`
    // throws an exception of the JSON library instead.
    if (*schema != 1 || account->get_ref<const std::string&>() != account_) {
        throw AwsError::internal("Monitoring catalog schema/account mismatch");
    }
    return state;
}

// Applies one log record. Shelves it does not name are left alone. The record holds whole values
// rather than differences, so applying it twice gives the same state as once.
void CatalogBook::replay(State& state, const json& record) const {
    if (!record.is_object()) throw invalid("log record is not an object");
    for (const auto& [shelf, name] : kShelves) {
        const auto found = record.find(name);
        if (found == record.end()) continue;
        if (!found->is_object()) throw invalid("log record member is not an object");
        for (auto it = found->begin(); it != found->end(); ++it) {
            if (shelf == Shelf::history && !sequence(it.key())) {
                throw invalid("history key is not a sequence");
            }
            if (!it->is_null() && !it->is_object()) throw invalid("record is not an object");
            place_record(state, shelf, it.key(),
                it->is_null() ? nullptr : std::make_shared<const json>(*it));
        }
    }
}

AwsError CatalogBook::invalid(const std::string& what) const {
    return AwsError::internal("monitoring catalog: " + what);
}

Catalog::Catalog(std::string account, clock::ClockHandle clock)
    : state_(std::move(clock), CatalogBook{account},
             {"Monitoring catalog", account + "/monitoring", 80}) {}

void Catalog::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                            std::shared_ptr<clients::catalog::ChangeLog> log,
                            std::function<void(std::exception_ptr)> finished,
                            std::chrono::milliseconds pause) {
    state_.start_loading(std::move(store), std::move(log), std::move(finished), pause);
}

void Catalog::commit(const std::function<void(CatalogBook::Change&, CommitTime)>& work,
                     engine::Settle settle) {
    // Division truncates towards zero, so a negative remainder takes one more off: -1500 ms gives
    // -1 - 1 = -2 s, while -2000 ms stays -2 s.
    state_.commit(
        [&](CatalogBook&, CatalogBook::Change& change, std::int64_t now_ms) {
            // Floor division: whole seconds, also before the epoch.
            work(change, {now_ms / 1000 - (now_ms % 1000 < 0 ? 1 : 0), now_ms});
        },
        settle);
}

json Catalog::document() {
    return state_.read(
        [](const CatalogState& state, const CatalogBook& book) { return book.document(state); });
}

}  // namespace quoravin::services::cloudwatch
