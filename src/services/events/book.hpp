// The EventBridge rule book: every custom bus and every rule of every region, durable on the
// logged-state engine (state "events"), with the generations that scheduled rules' timers
// compare. A change is a list of keyed whole values (a slot, a bus, a removal, the generation
// counter), applied by the same code live and on replay; the checkpoint is the "events" document.
// Buses and slots are shared immutable values found through their keys, so no operation scans
// the whole book. A RuleBook is owned by the EventBridge service and safe to share between
// threads; every answer is a copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "models/events/records.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_lifecycle.hpp"
#include "services/engine/logged_state.hpp"
#include "services/engine/recorded_change.hpp"
#include "services/engine/undoing_book.hpp"

namespace quoravin::services::events::book {

using models::events::EventBus;
using models::events::Rule;
using models::events::RuleState;
using models::events::Target;
using models::region::Region;

// A rule as the book keeps it, with the generation stamped when it was last put or its state
// last set.
struct Slot {
    Rule rule;
    std::uint64_t generation = 0;

    bool operator==(const Slot&) const = default;
};

using SlotPtr = std::shared_ptr<const Slot>;
using BusPtr = std::shared_ptr<const EventBus>;
// (region, bus, rule name).
using RuleKey = std::tuple<std::string, std::string, std::string>;

// A value with its place in the order of first creation, which the document keeps.
template <class Value>
struct Placed {
    Value value;
    std::uint64_t place = 0;
};

// The whole content of the book.
struct Shelf {
    // The custom buses of each region in order of creation: few per region, so each change
    // writes a region's list whole, which keeps their order when a log is replayed onto a later
    // checkpoint.
    using BusMap = std::map<std::string, std::vector<BusPtr>>;
    using RuleMap = std::map<RuleKey, Placed<SlotPtr>>;
    BusMap buses;
    RuleMap rules;
    // The last generation handed out; 0 in an empty book.
    std::uint64_t generations = 0;
    // The place the next new rule takes.
    std::uint64_t next_place = 0;

    // The slot of a rule; null when there is none.
    const Slot* find(const std::string& region, const std::string& bus,
                     const std::string& name) const;
    // As `find`; throws "ResourceNotFoundException" when there is none.
    const Slot& slot(const std::string& region, const std::string& bus,
                     const std::string& name) const;
    // The custom bus of that region and name; null when there is none.
    const EventBus* bus(const std::string& region, const std::string& name) const;
    // Whether a rule of that region names the bus.
    bool bus_has_rules(const std::string& region, const std::string& bus) const;
};

// The rule book's side of the logged-state engine (services/engine/logged_state.hpp).
class Book : public engine::UndoingBook<Book> {
  public:
    using State = Shelf;

    // What a change wrote over, in writing order.
    struct Replaced {
        struct Old {
            // A region's buses, a rule, or (monostate) the counter.
            std::variant<std::string, RuleKey, std::monostate> key;
            std::optional<std::vector<BusPtr>> buses;
            std::optional<Placed<SlotPtr>> slot;
            std::uint64_t generations = 0;
        };
        std::vector<Old> olds;
        std::uint64_t next_place = 0;
    };

    class Change : public engine::RecordedChange<Book, State, Replaced> {
      public:
        using RecordedChange::RecordedChange;

        // Writes the slot under its rule's key; nothing when it holds that already.
        void put_slot(const Slot& slot);
        void remove_rule(const std::string& region, const std::string& bus,
                         const std::string& name);
        void put_bus(const EventBus& bus);
        void remove_bus(const std::string& region, const std::string& name);
        // Hands out the next generation.
        std::uint64_t next_generation();
        // Sets the counter of generations handed out.
        void set_generations(std::uint64_t generations);

      private:
        void write(nlohmann::json record);
    };

    // Applies one record to the state: the one road of a change, live and on replay. A rule
    // record older than the slot it finds (a lower generation) changes nothing: replayed onto a
    // later checkpoint, it would move or remove a rule that was put again since. Throws
    // std::exception for a record it cannot read.
    static void apply(State& state, const nlohmann::json& record);
    static void undo(State& state, const Replaced& replaced);

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const;
    void reset(const State& state, engine::DocumentSizes* sizes) const;
    AwsError over_limit() const;

    // The "events" document: {"buses": [...], "rules": [{"rule", "generation"}...],
    // "generations": n}, buses and rules in order of first creation.
    static nlohmann::json document(const State& state);
    static State load(const nlohmann::json& document);
    static void replay(State& state, const nlohmann::json& record);
    // "Invalid EventBridge catalog"; what did not read goes to the log.
    static AwsError invalid(const std::string& what);
};

class RuleBook : public engine::LoggedLifecycle<Book> {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/events").
    RuleBook(std::shared_ptr<const clock::Clock> clock, std::string name_space);

    // The stored rules start and stop as LoggedLifecycle says; a document or record that does
    // not read is refused with "Invalid EventBridge catalog".

    // Mutations answer once durable; each throws its refusal, or the log's AwsError, and then
    // changes nothing.

    // Puts a rule: an existing one (same region, bus and name) takes every field but its
    // targets and keeps its place; a new one is appended with the targets it carries. Either
    // gets a new generation.
    Slot upsert_rule(const Rule& rule);
    // Puts every stored rule again, in stored order, in one change: each gets a new generation.
    std::vector<Slot> renew_rules();
    // Replaces the targets of a rule; its generation stays.
    Rule set_targets(const Region& region, const std::string& bus, const std::string& name,
                     std::vector<Target> targets);
    // Replaces the targets of a rule with what `update` makes of its current ones, inside the
    // book's transaction, so that concurrent updates each see the other's result. What `update`
    // throws ends the call and changes nothing.
    using TargetUpdate = std::function<std::vector<Target>(const std::vector<Target>&)>;
    Rule update_targets(const Region& region, const std::string& bus, const std::string& name,
                        const TargetUpdate& update);
    // Sets a rule's state (also to the state it has) and gives it a new generation.
    Slot set_state(const Region& region, const std::string& bus, const std::string& name,
                   RuleState state);
    // Removes a rule; none is no error. A rule with targets: "ValidationException".
    void delete_rule(const Region& region, const std::string& bus, const std::string& name);
    // Adds a custom bus; one of that region and name: "ResourceAlreadyExistsException".
    EventBus add_bus(const EventBus& bus);
    // Removes a custom bus; none is no error. A bus with rules: "ValidationException".
    void remove_bus(const Region& region, const std::string& name);

    // Look-ups that a reply shows answer once what they saw is durable.

    // The custom bus of that region and name, if any.
    std::optional<EventBus> custom_bus(const Region& region, const std::string& name);
    // The custom buses of a region in stored order.
    std::vector<EventBus> custom_buses(const Region& region);
    // A rule; none: "ResourceNotFoundException".
    Rule rule(const Region& region, const std::string& bus, const std::string& name);
    // The rules of a region and bus in stored order.
    std::vector<Rule> rules(const Region& region, const std::string& bus);
    // The same as the book keeps them, with their generations: what publication matches.
    std::vector<SlotPtr> slots(const Region& region, const std::string& bus);
    // The rule only while it carries `generation` and is enabled: what a schedule's timer asks
    // before it fires. Does not wait.
    std::optional<Rule> current(const Region& region, const std::string& bus,
                                const std::string& name, std::uint64_t generation);

  private:
    // Runs `work` as one change whose refusals answer once what they saw is durable.
    void commit(const std::function<void(Book::Change&)>& work);

    engine::LoggedState<Book> state_;
};

}  // namespace quoravin::services::events::book
