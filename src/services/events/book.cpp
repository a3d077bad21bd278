/*
 * Holds buses and rules in ordered maps and makes each live change as a JSON object with one
 * member. A RuleBook method runs a closure through commit; the closure looks at the state and
 * calls Change's put, remove or counter methods, which skip a write that would alter nothing.
 * Change::write saves the old value, applies the record at once and keeps it, so later steps of a
 * closure see the earlier ones. Replay sends stored records through the same apply, where
 * generations decide whether a rule record still counts. Undo puts the saved values back, and
 * refresh measures the same keys again.
 */
#include "services/events/book.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

#include "models/json/fields.hpp"
#include "services/engine/put_or_erase.hpp"

namespace quoravin::services::events::book {

namespace {

using models::json::Fields;
using nlohmann::json;

// The document's braces, member names and the counter's frame, without the counter's digits.
constexpr std::string_view document_frame = R"({"buses":[],"generations":,"rules":[]})";

// slot_from reads this shape back. The size accounting dumps the same JSON, so a member added here
// is counted without further work.
json slot_json(const Slot& slot) {
    return {{"rule", models::events::rule_json(slot.rule)}, {"generation", slot.generation}};
}

Slot slot_from(const json& value) {
    const Fields fields(value, "slot");
    return {models::events::rule_from(fields.member("rule")), fields.counter("generation")};
}

// Region first, then bus, then name: this order keeps the rules of one bus next to each other in
// the map, which bus_has_rules and slots rely on.
RuleKey key_of(const Rule& rule) { return {rule.region.name(), rule.bus, rule.name}; }

// Throws a json exception when the place is missing or holds no string, which is how apply refuses
// malformed keys. The reference points into `values` and lives no longer than it.
const std::string& text_at(const json& values, std::size_t place) {
    return values.at(place).get_ref<const std::string&>();
}

// The values of one record kind in order of first creation.
template <class Map>
std::vector<const typename Map::mapped_type*> in_place_order(typename Map::const_iterator first,
                                                             typename Map::const_iterator last) {
    // Pointers into the map's own nodes, so no value is copied; they must not be used once their
    // entries are erased.
    std::vector<const typename Map::mapped_type*> out;
    for (; first != last; ++first) out.push_back(&first->second);
    // Places come from a counter that goes up with each new rule, so no two are equal and an
    // unstable sort gives one fixed order.
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->place < b->place; });
    return out;
}

// The "b" and "r" prefixes keep bus lists and rules apart in the size table, and both apart from
// the "generations" entry.
std::string buses_id(const std::string& region) { return "b\n" + region; }
std::string rule_id(const RuleKey& key) {
    return "r\n" + std::get<0>(key) + "\n" + std::get<1>(key) + "\n" + std::get<2>(key);
}

// Adds one byte per bus for the comma after it. Two buses of 40 and 50 bytes count as 92, one more
// than the 91 they take in a list, since the last has no comma.
std::size_t buses_bytes(const std::vector<BusPtr>& buses) {
    std::size_t bytes = 0;
    for (const auto& bus : buses) bytes += models::events::bus_json(*bus).dump().size() + 1;
    return bytes;
}

AwsError not_found(const std::string& bus, const std::string& name) {
    return AwsError("ResourceNotFoundException",
                    "Rule " + name + " does not exist on EventBus " + bus + ".", 400);
}

}  // namespace

// The pointer is into the slot the map shares; copy what is needed before a write puts another
// slot under the key.
const Slot* Shelf::find(const std::string& region, const std::string& bus,
                        const std::string& name) const {
    const auto found = rules.find(RuleKey{region, bus, name});
    return found == rules.end() ? nullptr : found->second.value.get();
}

const Slot& Shelf::slot(const std::string& region, const std::string& bus,
                        const std::string& name) const {
    const auto* found = find(region, bus, name);
    if (found == nullptr) throw not_found(bus, name);
    return *found;
}

// A linear search through one region's list; the map is keyed by region alone.
const EventBus* Shelf::bus(const std::string& region, const std::string& name) const {
    const auto found = buses.find(region);
    if (found == buses.end()) return nullptr;
    for (const auto& each : found->second) {
        if (each->name == name) return each.get();
    }
    return nullptr;
}

// An empty name sorts before any other, so lower_bound lands on the bus's first rule if it has
// one. Otherwise it lands on a later bus or region, or the end, which the comparisons rule out.
bool Shelf::bus_has_rules(const std::string& region, const std::string& bus) const {
    const auto next = rules.lower_bound(RuleKey{region, bus, ""});
    return next != rules.end() && std::get<0>(next->first) == region &&
           std::get<1>(next->first) == bus;
}

// The comparison covers the generation too, so a freshly stamped slot is written even when its
// rule is unchanged, while setting the same targets again writes nothing.
void Book::Change::put_slot(const Slot& slot) {
    const auto& rule = slot.rule;
    if (const auto* found = state_.find(rule.region.name(), rule.bus, rule.name);
        found != nullptr && *found == slot) {
        return;
    }
    // The key is spelled out beside the slot, and apply checks that the two agree.
    write({{"rule", json::array({rule.region.name(), rule.bus, rule.name, slot_json(slot)})}});
}

void Book::Change::remove_rule(const std::string& region, const std::string& bus,
                               const std::string& name) {
    const auto* found = state_.find(region, bus, name);
    if (found == nullptr) return;
    // The generation of what it removes, so that a replay does not remove a later rule.
    write({{"rule", json::array({region, bus, name, nullptr, found->generation})}});
}

namespace {

// The record of a region's buses as `buses` lists them.
json buses_record(const std::string& region, const std::vector<BusPtr>& buses) {
    // An empty list is meaningful: apply takes it as the removal of the region's entry.
    json list = json::array();
    for (const auto& each : buses) list.push_back(models::events::bus_json(*each));
    return {{"buses", json::array({region, std::move(list)})}};
}

}  // namespace

void Book::Change::put_bus(const EventBus& bus) {
    const auto& region = bus.region.name();
    // Works on a copy of the pointer list, because the state may change only through write, which
    // must still find the old list to save it.
    std::vector<BusPtr> next;
    if (const auto found = state_.buses.find(region); found != state_.buses.end()) {
        next = found->second;
    }
    const auto same = std::find_if(next.begin(), next.end(),
                                   [&](const BusPtr& each) { return each->name == bus.name; });
    // A known bus is replaced where it stands and a new one goes to the end, so the list stays in
    // order of creation.
    if (same != next.end()) {
        if (**same == bus) return;
        *same = std::make_shared<const EventBus>(bus);
    } else {
        next.push_back(std::make_shared<const EventBus>(bus));
    }
    write(buses_record(region, next));
}

void Book::Change::remove_bus(const std::string& region, const std::string& name) {
    const auto found = state_.buses.find(region);
    if (found == state_.buses.end()) return;
    auto next = found->second;
    // Nothing erased means no such bus, and then no record is written.
    if (std::erase_if(next, [&](const BusPtr& each) { return each->name == name; }) == 0) return;
    write(buses_record(region, next));
}

void Book::Change::set_generations(std::uint64_t generations) {
    if (generations == state_.generations) return;
    write({{"generations", generations}});
}

// The counter is written before the caller stamps its slot: with the counter at 7 this records 8
// and returns 8. A second call in the same change gives 9, as write applies at once.
std::uint64_t Book::Change::next_generation() {
    const auto generation = state_.generations + 1;
    set_generations(generation);
    return generation;
}

void Book::Change::write(json record) {
    // Both references point into `record`, so it may be moved away only as the last step.
    const auto& kind = record.begin().key();
    const auto& values = record.begin().value();
    // An optional left empty tells undo that the key did not exist before this write.
    Replaced::Old old;
    if (kind == "generations") {
        old.key = std::monostate{};
        old.generations = state_.generations;
    } else if (kind == "buses") {
        const auto& region = text_at(values, 0);
        if (const auto found = state_.buses.find(region); found != state_.buses.end()) {
            old.buses = found->second;
        }
        old.key = region;
    } else {
        RuleKey key{text_at(values, 0), text_at(values, 1), text_at(values, 2)};
        if (const auto found = state_.rules.find(key); found != state_.rules.end()) {
            // Copies the shared pointer and the place, so undo can bring back the same slot at its
            // old position.
            old.slot = found->second;
        }
        old.key = std::move(key);
    }
    // Taken at the first write only, so that undo returns to the value from before the whole
    // change and not from before its last record.
    if (replaced_.olds.empty()) replaced_.next_place = state_.next_place;
    // Saved before apply runs; afterwards the old value would be gone from the state.
    replaced_.olds.push_back(std::move(old));
    Book::apply(state_, record);
    records_.push_back(std::move(record));
}

void Book::apply(State& state, const json& record) {
    if (!record.is_object() || record.size() != 1) throw std::runtime_error("not a record");
    const auto& kind = record.begin().key();
    const auto& values = record.begin().value();
    if (kind == "generations") {
        // Negative, fractional and text values are refused here.
        if (!values.is_number_unsigned()) throw std::runtime_error("generations is not a counter");
        // The record carries the counter itself and not a step, so applying it twice gives the
        // same result.
        state.generations = values.get<std::uint64_t>();
        return;
    }
    if (kind == "buses") {
        if (!values.is_array() || values.size() != 2 || !values[1].is_array()) {
            throw std::runtime_error("a bad buses record");
        }
        const auto& region = text_at(values, 0);
        // The list is built aside and stored only when each bus has been read, so a bad bus leaves
        // the region as it was.
        std::vector<BusPtr> buses;
        for (const auto& value : values[1]) {
            auto bus = std::make_shared<const EventBus>(models::events::bus_from(value));
            if (bus->region.name() != region) throw std::runtime_error("a bus of another region");
            buses.push_back(std::move(bus));
        }
        // A region without buses has no entry at all, which is also how load leaves it.
        if (buses.empty()) {
            state.buses.erase(region);
        } else {
            state.buses[region] = std::move(buses);
        }
        return;
    }
    if (kind == "rule") {
        // Four values are enough for a put; a removal needs a fifth, the generation, and at(4)
        // throws if it is missing.
        if (!values.is_array() || values.size() < 4) throw std::runtime_error("a bad rule record");
        RuleKey key{text_at(values, 0), text_at(values, 1), text_at(values, 2)};
        const auto& value = values.at(3);
        const auto found = state.rules.find(key);
        if (value.is_null()) {
            // A removal recorded with generation 5 erases a slot at 5 or lower, but leaves one at
            // 8, which was put again after the removal.
            const auto removed = values.at(4).get<std::uint64_t>();
            if (found != state.rules.end() && found->second.value->generation <= removed) {
                state.rules.erase(found);
            }
            return;
        }
        auto slot = std::make_shared<const Slot>(slot_from(value));
        // Without this check a slot could be stored under a key that does not match its own rule,
        // and look-ups would return the wrong rule.
        if (key_of(slot->rule) != key) throw std::runtime_error("a rule under another name");
        if (found != state.rules.end()) {
            // Only a strictly newer slot is kept. An equal generation must get through, because
            // target updates do not raise it: a record at 6 replaces a slot at 6, but not one at
            // 8.
            if (found->second.value->generation > slot->generation) return;
            // Only the value is swapped; the place stays, so a rule put again keeps its position.
            found->second.value = std::move(slot);
        } else {
            state.rules.emplace(std::move(key),
                                Placed<SlotPtr>{std::move(slot), state.next_place++});
        }
        return;
    }
    throw std::runtime_error("unknown record " + kind);
}

void Book::undo(State& state, const Replaced& replaced) {
    // With no writes next_place was never saved and is still 0, so going on would reset the
    // state's place counter.
    if (replaced.olds.empty()) return;
    // Backwards, because one key can be written more than once in a change. If the counter went
    // from 4 to 5 to 6, the saved values are 4 and 5; restoring 5 and then 4 ends at the original.
    for (auto old = replaced.olds.rbegin(); old != replaced.olds.rend(); ++old) {
        if (const auto* region = std::get_if<std::string>(&old->key)) {
            engine::put_or_erase(state.buses, *region, old->buses);
        } else if (const auto* key = std::get_if<RuleKey>(&old->key)) {
            engine::put_or_erase(state.rules, *key, old->slot);
        } else {
            state.generations = old->generations;
        }
    }
    state.next_place = replaced.next_place;
}

void Book::refresh(const State& state, const Replaced& replaced,
                   engine::DocumentSizes* sizes) const {
    if (sizes == nullptr) return;
    // Measures what the state holds now rather than adding differences, so a key listed twice does
    // no harm and the result also fits a state that was just undone.
    for (const auto& old : replaced.olds) {
        if (const auto* region = std::get_if<std::string>(&old.key)) {
            const auto found = state.buses.find(*region);
            // A region that is gone counts as 0 bytes.
            sizes->set(buses_id(*region),
                       found == state.buses.end() ? 0 : buses_bytes(found->second));
        } else if (const auto* key = std::get_if<RuleKey>(&old.key)) {
            const auto found = state.rules.find(*key);
            sizes->set(rule_id(*key), found == state.rules.end()
                                          ? 0
                                          : slot_json(*found->second.value).dump().size() + 1);
        } else {
            // Only the digits are counted, 4 for 1000, since document_frame already covers the
            // member name and punctuation.
            sizes->set("generations", std::to_string(state.generations).size());
        }
    }
}

// Must use the same ids and byte counts as refresh, or later refreshes would set other entries
// than these. Unlike refresh, it needs a non-null `sizes`.
void Book::reset(const State& state, engine::DocumentSizes* sizes) const {
    for (const auto& [region, buses] : state.buses)
        sizes->set(buses_id(region), buses_bytes(buses));
    for (const auto& [key, slot] : state.rules) {
        sizes->set(rule_id(key), slot_json(*slot.value).dump().size() + 1);
    }
    sizes->set("generations", std::to_string(state.generations).size());
}

AwsError Book::over_limit() const {
    return AwsError("InternalFailure", "Catalog exceeds storage limit", 500);
}

json Book::document(const State& state) {
    // Region by region, each region's buses in order of creation.
    json buses = json::array();
    for (const auto& [region, list] : state.buses) {
        for (const auto& bus : list) buses.push_back(models::events::bus_json(*bus));
    }
    // Sorted by place across all regions, because the map itself runs in key order.
    json rules = json::array();
    for (const auto* slot :
         in_place_order<Shelf::RuleMap>(state.rules.begin(), state.rules.end())) {
        rules.push_back(slot_json(*slot->value));
    }
    // Places are not stored: the array order carries them. Rules at places 3, 7 and 9 come back
    // from load at 0, 1 and 2.
    return {{"buses", std::move(buses)},
            {"rules", std::move(rules)},
            {"generations", state.generations}};
}

Book::State Book::load(const json& document) {
    return models::json::read_records(
        [&] {
            const Fields fields(document, "document");
            State state;
            const auto& buses = fields.member("buses");
            const auto& rules = fields.member("rules");
            if (!buses.is_array()) fields.fail("member buses is not an array");
            if (!rules.is_array()) fields.fail("member rules is not an array");
            state.generations = fields.counter("generations");
            // A repeated key keeps its first value, the one a look-up would find.
            for (const auto& value : buses) {
                auto bus = std::make_shared<const EventBus>(models::events::bus_from(value));
                // The check also sees buses added earlier in this loop, which is what catches a
                // repeat within the document.
                if (state.bus(bus->region.name(), bus->name) == nullptr) {
                    state.buses[bus->region.name()].push_back(std::move(bus));
                }
            }
            for (const auto& value : rules) {
                auto slot = std::make_shared<const Slot>(slot_from(value));
                auto key = key_of(slot->rule);
                // Tested before emplace so that a repeated rule does not use up a place.
                if (!state.rules.contains(key)) {
                    state.rules.emplace(std::move(key),
                                        Placed<SlotPtr>{std::move(slot), state.next_place++});
                }
            }
            return state;
        },
        invalid);
}

void Book::replay(State& state, const json& record) {
    try {
        models::json::read_records(
            [&] {
                // One logged record is the list of everything a change wrote, while apply takes a
                // single entry. The entries must run in their written order.
                if (!record.is_array()) throw std::runtime_error("a record is not a list");
                for (const auto& each : record) apply(state, each);
            },
            invalid);
    } catch (const AwsError&) {
        // An AwsError passes through as it is; the handler below would otherwise log and wrap it
        // again if it is a std::exception.
        throw;
    } catch (const std::exception& error) {
        throw invalid(error.what());
    }
}

// Returns the error instead of throwing it, so callers such as replay throw it themselves. The
// detail goes to the log and the caller sees only the general message.
AwsError Book::invalid(const std::string& what) {
    spdlog::error("EventBridge catalog does not read: {}", what);
    return AwsError::internal("Invalid EventBridge catalog");
}

// The base is built before the member state_, so it receives a reference to an object that does
// not exist yet and may only keep it. The frame's length is passed on because the sizes set by
// refresh and reset leave it out.
RuleBook::RuleBook(std::shared_ptr<const clock::Clock> clock, std::string name_space)
    : LoggedLifecycle(state_),
      state_(std::move(clock), Book{},
             {"EventBridge", std::move(name_space), document_frame.size()}) {}

// Look-ups come through here as well as mutations. Each closure assigns its result or clears it
// first, so running one again would not add to an earlier answer; new closures should do the same.
void RuleBook::commit(const std::function<void(Book::Change&)>& work) {
    engine::LoggedState<Book>::Terms terms;
    terms.settle_failures = true;
    state_.commit([&](Book&, Book::Change& change, std::int64_t) { work(change); },
                  engine::Settle::record_or_reads, terms);
}

Slot RuleBook::upsert_rule(const Rule& rule) {
    Slot result;
    commit([&](Book::Change& change) {
        // The 0 only fills the field until next_generation supplies the real stamp below.
        Slot slot{rule, 0};
        if (const auto* found = change.state().find(rule.region.name(), rule.bus, rule.name)) {
            // The stored targets win over those in `rule`, so putting a rule again does not drop
            // its targets.
            slot.rule.targets = found->rule.targets;
        }
        // A new stamp makes put_slot write even an identical rule. With the counter at 11 the slot
        // gets 12, and a timer still holding an older generation gets nothing from current.
        slot.generation = change.next_generation();
        change.put_slot(slot);
        result = std::move(slot);
    });
    return result;
}

std::vector<Slot> RuleBook::renew_rules() {
    std::vector<Slot> result;
    commit([&](Book::Change& change) {
        result.clear();
        const auto& rules = change.state().rules;
        // A local copy counts up, so the counter takes one record instead of one per rule. Three
        // rules and a counter at 10 give 11, 12 and 13, and the counter is then set to 13.
        auto generation = change.state().generations;
        for (const auto* placed : in_place_order<Shelf::RuleMap>(rules.begin(), rules.end())) {
            result.push_back({placed->value->rule, ++generation});
        }
        // Written only after the new slots are all collected, so the map is not changed while its
        // entries are being read.
        for (const auto& slot : result) change.put_slot(slot);
        // With no rules the number is unchanged and this writes nothing.
        change.set_generations(generation);
    });
    return result;
}

Rule RuleBook::set_targets(const Region& region, const std::string& bus, const std::string& name,
                           std::vector<Target> targets) {
    // The update ignores the current targets and returns a copy of the new ones, so it gives the
    // same answer if called again.
    return update_targets(region, bus, name, [&](const std::vector<Target>&) { return targets; });
}

Rule RuleBook::update_targets(const Region& region, const std::string& bus, const std::string& name,
                              const TargetUpdate& update) {
    Rule result;
    commit([&](Book::Change& change) {
        // A copy, because stored slots are shared and const. A missing rule throws here, before
        // `update` is called.
        Slot slot = change.state().slot(region.name(), bus, name);
        // Runs before anything is written, so an exception from `update` leaves no record behind.
        slot.rule.targets = update(slot.rule.targets);
        change.put_slot(slot);
        result = std::move(slot.rule);
    });
    return result;
}

Slot RuleBook::set_state(const Region& region, const std::string& bus, const std::string& name,
                         RuleState state) {
    Slot result;
    commit([&](Book::Change& change) {
        Slot slot = change.state().slot(region.name(), bus, name);
        slot.rule.state = state;
        // Stamped even when the state does not change, so timers set for the earlier generation
        // stop matching.
        slot.generation = change.next_generation();
        change.put_slot(slot);
        result = std::move(slot);
    });
    return result;
}

void RuleBook::delete_rule(const Region& region, const std::string& bus, const std::string& name) {
    commit([&](Book::Change& change) {
        const auto* found = change.state().find(region.name(), bus, name);
        // Returning without a write makes deleting an absent rule succeed.
        if (found == nullptr) return;
        if (!found->rule.targets.empty()) {
            throw AwsError("ValidationException", "Rule can't be deleted since it has targets.",
                           400);
        }
        change.remove_rule(region.name(), bus, name);
    });
}

EventBus RuleBook::add_bus(const EventBus& bus) {
    commit([&](Book::Change& change) {
        // The check and the write share one change, so two concurrent calls cannot both find the
        // name free.
        if (change.state().bus(bus.region.name(), bus.name) != nullptr) {
            throw AwsError("ResourceAlreadyExistsException",
                           "Event bus " + bus.name + " already exists.", 400);
        }
        change.put_bus(bus);
    });
    return bus;
}

void RuleBook::remove_bus(const Region& region, const std::string& name) {
    commit([&](Book::Change& change) {
        // Rules are checked first, so a name that rules use is refused even when no custom bus has
        // it.
        if (change.state().bus_has_rules(region.name(), name)) {
            throw AwsError("ValidationException",
                           "Event bus " + name + " still has rules; delete them first.", 400);
        }
        change.remove_bus(region.name(), name);
    });
}

std::optional<EventBus> RuleBook::custom_bus(const Region& region, const std::string& name) {
    std::optional<EventBus> result;
    commit([&](Book::Change& change) {
        const auto* found = change.state().bus(region.name(), name);
        // Copied inside the closure, because the pointer refers to the book's own state.
        result = found == nullptr ? std::nullopt : std::optional(*found);
    });
    return result;
}

std::vector<EventBus> RuleBook::custom_buses(const Region& region) {
    std::vector<EventBus> result;
    commit([&](Book::Change& change) {
        result.clear();
        const auto& buses = change.state().buses;
        const auto found = buses.find(region.name());
        // A region with no entry gives an empty list, not an error.
        if (found == buses.end()) return;
        for (const auto& bus : found->second) result.push_back(*bus);
    });
    return result;
}

Rule RuleBook::rule(const Region& region, const std::string& bus, const std::string& name) {
    Rule result;
    commit(
        [&](Book::Change& change) { result = change.state().slot(region.name(), bus, name).rule; });
    return result;
}

// Copies the rules out of the shared slots and so leaves out their generations.
std::vector<Rule> RuleBook::rules(const Region& region, const std::string& bus) {
    std::vector<Rule> result;
    for (const auto& slot : slots(region, bus)) result.push_back(slot->rule);
    return result;
}

// The slots are shared rather than copied. A later change puts a new slot in the map instead of
// editing the old one, so what a caller holds does not change.
std::vector<SlotPtr> RuleBook::slots(const Region& region, const std::string& bus) {
    std::vector<SlotPtr> result;
    commit([&](Book::Change& change) {
        result.clear();
        const auto& rules = change.state().rules;
        auto first = rules.lower_bound(RuleKey{region.name(), bus, ""});
        auto last = first;
        // Stops at the first key of another bus or region, so only this bus's rules are visited.
        while (last != rules.end() && std::get<0>(last->first) == region.name() &&
               std::get<1>(last->first) == bus) {
            ++last;
        }
        // The range runs by rule name; this puts it in order of creation.
        for (const auto* slot : in_place_order<Shelf::RuleMap>(first, last)) {
            result.push_back(slot->value);
        }
    });
    return result;
}

std::optional<Rule> RuleBook::current(const Region& region, const std::string& bus,
                                      const std::string& name, std::uint64_t generation) {
    // Uses read where the other look-ups use commit, and so does not wait for the log.
    return state_.read([&](const Shelf& shelf, const Book&) -> std::optional<Rule> {
        const auto* slot = shelf.find(region.name(), bus, name);
        // The generation must match exactly. A timer set at 5 gets nothing once the rule has been
        // put again at 9, and also nothing when the rule is gone or not enabled.
        if (slot == nullptr || slot->generation != generation ||
            slot->rule.state != RuleState::Enabled) {
            return std::nullopt;
        }
        return slot->rule;
    });
}

}  // namespace quoravin::services::events::book
