/*
 * Keeps the queue of event deliveries, one work item per event, rule and target, and records how
 * each attempt ended. Queueing and finishing run as commits: a change alters the state at once,
 * notes the old values for undo and collects records for the log, while loading and replay rebuild
 * the state from JSON. Every path that sets an item goes through WorkState::place, which keeps the
 * indexes and byte totals in step with the items. Those totals bound the queue, and finished items
 * stay for a while so that a repeated event is recognised.
 */
#include "services/events/delivery.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "models/digest.hpp"
#include "models/json/fields.hpp"

namespace quoravin::services::events::delivery {

namespace {

using models::json::Fields;
using nlohmann::json;

// The document's braces and member names: {"loop_failures":,"work":{}}.
constexpr std::size_t frame_bytes = 28;

std::size_t decimal_width(std::uint64_t value) { return std::to_string(value).size(); }

// Gives {"work":[id,item]}, with null for the item when it was removed. The id stands outside the
// item because a removal has no item to carry it; apply() reads this same form.
std::string work_record(const std::string& id, const WorkPtr& item) {
    json record = json::array({id, nullptr});
    if (item) record[1] = work_json(*item);
    return json{{"work", std::move(record)}}.dump();
}

}  // namespace

// Works out the size of the written document without writing it. Three items of 300 bytes in total
// and 12 loop failures make 28 + 2 + 300 + 2 = 332, the last 2 being the commas between items. The
// item bytes must therefore already include the keys and colons.
std::size_t document_bytes(std::size_t items, std::size_t item_bytes, std::uint64_t loop_failures) {
    return frame_bytes + decimal_width(loop_failures) + item_bytes + (items == 0 ? 0 : items - 1);
}

std::size_t WorkState::bytes() const {
    return document_bytes(work.size(), item_bytes, loop_failures);
}

// Sets, replaces or, with a null item, removes the item under `id`. The old item is first taken
// out of all indexes and totals, then the new one is entered, so a replacement is never counted
// twice. `id` must not refer to an entry of those indexes, since the erasures would destroy it
// while it is still needed.
void WorkState::place(const std::string& id, WorkPtr item) {
    const auto found = work.find(id);
    if (found != work.end()) {
        const auto& old = *found->second;
        fresh.erase(id);
        // The keys are built from the old item's times, so a stored item must never be edited in
        // place: its index entry could no longer be found. Erasing from the indexes that do not
        // hold it does nothing.
        retrying.erase({old.next, id});
        delivered.erase({old.created, id});
        dead.erase({old.created, id});
        const auto bytes = work_bytes(old);
        item_bytes -= bytes;
        if (old.pending() && !old.producer.empty()) {
            auto held = produced.find(old.producer);
            held->second -= bytes;
            // Producers without pending bytes are dropped, so the map does not grow with every
            // producer ever seen.
            if (held->second == 0) produced.erase(held);
        }
        work.erase(found);
    }
    if (!item) return;
    // An item lands in exactly one index. Done and dead come first because such an item may still
    // carry the time of an earlier retry, which would otherwise make it due again.
    if (item->done) {
        delivered.emplace(item->created, id);
    } else if (item->dead) {
        dead.emplace(item->created, id);
    } else if (item->next == 0) {
        fresh.insert(id);
    } else {
        retrying.emplace(item->next, id);
    }
    const auto bytes = work_bytes(*item);
    item_bytes += bytes;
    // Only pending work counts against its producer; delivering or giving up an item frees that
    // share while the item itself stays.
    if (item->pending() && !item->producer.empty()) produced[item->producer] += bytes;
    work.emplace(id, std::move(item));
}

// Picks at most `limit` items that can be tried now, in order of id, whether they are new or
// retried. With limit 2, due retries c, a, d and fresh b, the retries are cut to a and c and the
// merge gives a, b.
std::vector<WorkPtr> WorkState::due(std::int64_t now, std::size_t limit) const {
    // The retries whose time has come, the smallest ids first; then merged with the fresh ones.
    std::vector<const std::string*> retries;
    // The index is ordered by time, so the walk can stop at the first retry that lies in the
    // future.
    for (auto each = retrying.begin(); each != retrying.end() && each->first <= now; ++each) {
        retries.push_back(&each->second);
    }
    const auto by_id = [](const std::string* a, const std::string* b) { return *a < *b; };
    if (retries.size() > limit) {
        // Moves the `limit` smallest ids to the front without sorting the rest, so a large backlog
        // of retries is not fully sorted for a small batch.
        std::nth_element(retries.begin(), retries.begin() + limit, retries.end(), by_id);
        retries.resize(limit);
    }
    std::sort(retries.begin(), retries.end(), by_id);
    std::vector<WorkPtr> out;
    auto next_fresh = fresh.begin();
    auto next_retry = retries.begin();
    while (out.size() < limit && (next_fresh != fresh.end() || next_retry != retries.end())) {
        const bool take_fresh = next_retry == retries.end() ||
                                (next_fresh != fresh.end() && *next_fresh < **next_retry);
        const auto& id = take_fresh ? *next_fresh++ : **next_retry++;
        out.push_back(work.at(id));
    }
    return out;
}

void DeliveryBook::Change::put(WorkPtr item) {
    // Copied because the item is moved away below while its id is still in use.
    const auto id = item->id;
    const auto found = state_.work.find(id);
    // The earlier item is remembered, null when there was none, and undo() turns that null into a
    // removal.
    replaced_.items.emplace_back(id, found == state_.work.end() ? nullptr : found->second);
    records_.push_back({id, item, std::nullopt});
    state_.place(id, std::move(item));
}

void DeliveryBook::Change::remove(const std::string& id) {
    const auto found = state_.work.find(id);
    // Removing an unknown id leaves no record and nothing to undo.
    if (found == state_.work.end()) return;
    replaced_.items.emplace_back(id, found->second);
    records_.push_back({id, nullptr, std::nullopt});
    state_.place(id, nullptr);
}

void DeliveryBook::Change::set_loop_failures(std::uint64_t count) {
    // Only the first old count is kept, so several updates in one change go back to the value
    // before the change.
    if (!replaced_.loop_failures) replaced_.loop_failures = state_.loop_failures;
    state_.loop_failures = count;
    records_.push_back({{}, nullptr, count});
}

// Writes the records as one JSON array in the order they were made. That order counts on replay,
// where a later record for the same id wins.
std::string DeliveryBook::Change::record_text() const {
    std::string text = "[";
    for (const auto& record : records_) {
        if (text.size() > 1) text += ',';
        text += record.loop_failures ? json{{"loop_failures", *record.loop_failures}}.dump()
                                     : work_record(record.id, record.item);
    }
    return text + "]";
}

// Applies one logged record, an object with a single member naming its kind. Problems are thrown
// as plain runtime errors, which replay() turns into the catalog error.
void DeliveryBook::apply(State& state, const json& record) {
    if (!record.is_object() || record.size() != 1) throw std::runtime_error("not a record");
    const auto& kind = record.begin().key();
    const auto& values = record.begin().value();
    if (kind == "loop_failures") {
        if (!values.is_number_unsigned()) throw std::runtime_error("loop_failures is not a count");
        state.loop_failures = values.get<std::uint64_t>();
        return;
    }
    if (kind != "work") throw std::runtime_error("unknown record " + kind);
    if (!values.is_array() || values.size() != 2 || !values[0].is_string()) {
        throw std::runtime_error("a bad work record");
    }
    const auto& id = values[0].get_ref<const std::string&>();
    if (values[1].is_null()) {
        state.place(id, nullptr);
        return;
    }
    auto item = std::make_shared<const Work>(models::json::read_records(
        [&] { return work_from(values[1]); },
        [](const std::string& what) { return std::runtime_error(what); }));
    // The id is stored twice, in the record and in the item. If they differed, the item would be
    // indexed under one name and call itself by another.
    if (item->id != id) throw std::runtime_error("a work item under another id");
    state.place(id, std::move(item));
}

// Goes backwards so that the oldest value is set last. An id put twice in one change noted first
// null, then the first version; undone in reverse it ends as absent again, while going forwards
// would leave the first version behind.
void DeliveryBook::undo(State& state, const Replaced& replaced) {
    for (auto each = replaced.items.rbegin(); each != replaced.items.rend(); ++each) {
        state.place(each->first, each->second);
    }
    if (replaced.loop_failures) state.loop_failures = *replaced.loop_failures;
}

AwsError DeliveryBook::over_limit() const {
    return AwsError("InternalFailure", "EventBridge delivery byte limit reached", 500);
}

json DeliveryBook::document(const State& state) {
    json work = json::object();
    for (const auto& [id, item] : state.work) work[id] = work_json(*item);
    return {{"loop_failures", state.loop_failures}, {"work", std::move(work)}};
}

// Only the items and the loop count are read from the document. Indexes, byte totals and producer
// shares are not stored and are built again by placing each item.
DeliveryBook::State DeliveryBook::load(const json& document) {
    return models::json::read_records(
        [&] {
            const Fields fields(document, "document");
            State state;
            const auto& work = fields.member("work");
            if (!work.is_object()) fields.fail("member work is not an object");
            state.loop_failures = fields.counter("loop_failures");
            for (const auto& [id, value] : work.items()) {
                auto item = std::make_shared<const Work>(work_from(value));
                if (item->id != id) fields.fail("work item " + id + " holds another id");
                state.place(id, std::move(item));
            }
            return state;
        },
        invalid);
}

void DeliveryBook::replay(State& state, const json& record) {
    try {
        if (!record.is_array()) throw std::runtime_error("a record is not a list");
        for (const auto& each : record) apply(state, each);
    } catch (const std::exception& error) {
        throw invalid(error.what());
    }
}

// The detail goes to the log, while the error handed back carries a general message only.
AwsError DeliveryBook::invalid(const std::string& what) {
    spdlog::error("EventBridge work catalog does not read: {}", what);
    return AwsError::internal("Invalid EventBridge work catalog");
}

// The base class is initialised before the members, so it receives a reference to state_ before
// that is built and must not use it until later. The clock is copied into clock_ because the
// initialiser of state_ moves from the parameter.
Delivery::Delivery(std::shared_ptr<const invocation::FunctionInvocation> functions,
                   std::shared_ptr<const invocation::ExecutionLaunch> executions,
                   std::shared_ptr<const clock::Clock> clock, std::string name_space,
                   std::size_t limit)
    : LoggedLifecycle(state_),
      functions_(std::move(functions)),
      executions_(std::move(executions)),
      clock_(clock),
      limit_(limit),
      state_(std::move(clock), DeliveryBook{},
             {"EventBridge deliveries", std::move(name_space), frame_bytes}) {}

void Delivery::with_messaging(std::shared_ptr<invocation::TopicPublication> sns,
                              std::shared_ptr<invocation::MessageQueues> sqs) {
    // Both adapters are replaced under one lock, so messaging() never returns the new one of a
    // pair with the old other.
    std::lock_guard lock(adapters_);
    messaging_ = Messaging{std::move(sns), std::move(sqs)};
}

void Delivery::with_region_link(std::shared_ptr<partitions::link::RegionLink> link) {
    std::lock_guard lock(adapters_);
    link_ = std::move(link);
}

void Delivery::with_logs(std::shared_ptr<invocation::LogIngestion> logs) {
    std::lock_guard lock(adapters_);
    logs_ = std::move(logs);
}

void Delivery::with_acting(std::shared_ptr<const invocation::ActingAuthority> acting) {
    std::lock_guard lock(adapters_);
    acting_ = std::move(acting);
}

// Returns a copy made under the lock. The caller's shared pointers stay valid even if the adapters
// are replaced meanwhile.
std::optional<Delivery::Messaging> Delivery::messaging() const {
    std::lock_guard lock(adapters_);
    return messaging_;
}

// The same event, rule and target always give the same id, which is how a repeated event is
// recognised. The event's id goes in as JSON text, so the string "1" and the number 1 differ, and
// an event without an id counts as null.
std::string Delivery::work_id(const json& event, const std::string& rule,
                              const std::string& target) {
    std::string event_id = "null";
    if (event.is_object()) {
        if (const auto found = event.find("id"); found != event.end()) event_id = found->dump();
    }
    return models::digest::sha256_hex(event_id + "|" + rule + "|" + target);
}

std::shared_ptr<const SharedEvent> shared_event(json event) {
    // The size is taken before the move empties the event. It is measured once here and then
    // shared by all items that point to this event.
    const auto bytes = event.dump().size();
    return std::make_shared<const SharedEvent>(SharedEvent{std::move(event), bytes});
}

void Delivery::queue(const models::events::Rule& rule, const json& event,
                     const std::vector<std::string>& lineage) {
    queue(rule, shared_event(event), lineage);
}

// Queues one item per target, or refuses the event when it is going round in a loop. Inside the
// commit the order matters: expired items go first, new ones are added, and both limits are then
// checked with the new bytes already counted.
void Delivery::queue(const models::events::Rule& rule,
                     const std::shared_ptr<const SharedEvent>& shared,
                     const std::vector<std::string>& lineage, std::string_view producer) {
    // A rule that is already in the lineage would be triggering itself, directly or through
    // others. The length limit also stops long chains in which no rule repeats.
    bool loop = lineage.size() >= lineage_limit;
    for (const auto& each : lineage) loop = loop || each == rule.arn;
    const auto& event = shared->value;
    std::vector<std::string> ids;
    if (!loop) {
        // Kept in the order of rule.targets, since the commit uses one index for both lists.
        for (const auto& target : rule.targets) ids.push_back(work_id(event, rule.arn, target.id));
    }
    auto next_lineage = lineage;
    next_lineage.push_back(rule.arn);
    state_.commit(
        [&](DeliveryBook&, DeliveryBook::Change& change, std::int64_t now) {
            const auto& state = change.state();
            if (loop) {
                // The count is committed and the refusal thrown only after the commit, so the loop
                // failure stays recorded.
                change.set_loop_failures(state.loop_failures + 1);
                return;
            }
            // Age runs from creation, not from delivery, and an item exactly at the limit goes.
            // Once it is gone, the same event would be queued as new.
            while (!state.delivered.empty() &&
                   state.delivered.begin()->first <= now - delivered_kept_ms) {
                // The id is copied because it lies in the index entry that the removal erases.
                change.remove(std::string(state.delivered.begin()->second));
            }
            while (!state.dead.empty() && state.dead.begin()->first <= now - dead_kept_ms) {
                change.remove(std::string(state.dead.begin()->second));
            }
            for (std::size_t place = 0; place < ids.size(); ++place) {
                // An id already present in any state, delivered and dead included, is left alone,
                // so a repeated event neither delivers twice nor resets its attempts.
                if (state.work.contains(ids[place])) continue;
                auto item = std::make_shared<Work>();
                item->id = ids[place];
                item->rule = rule.arn;
                item->target = rule.targets[place];
                item->event = shared;
                item->lineage = next_lineage;
                item->created = now;
                item->producer = std::string(producer);
                change.put(std::move(item));
            }
            if (!producer.empty()) {
                const auto held = state.produced.find(std::string(producer));
                // The new items are already in the total. With a limit of 1000 a producer may hold
                // 500 bytes, and 501 is refused.
                if (held != state.produced.end() && held->second > limit_ / 2) {
                    throw AwsError("LimitExceededException",
                                   "The deliveries of this principal hold their share of the "
                                   "delivery queue",
                                   400);
                }
            }
            // Makes room by dropping the oldest delivered items, then the oldest dead ones.
            // Pending work is never dropped; if that alone is over the limit, the new event is
            // refused. Each pass removes an item or throws, so the loop ends.
            while (state.bytes() > limit_) {
                if (!state.delivered.empty()) {
                    change.remove(std::string(state.delivered.begin()->second));
                } else if (!state.dead.empty()) {
                    change.remove(std::string(state.dead.begin()->second));
                } else {
                    throw AwsError("InternalFailure", "EventBridge delivery byte limit reached",
                                   500);
                }
            }
        },
        // An event queued already (a retried delivery) answers once what queued it is durable:
        // its caller records the delivery as done.
        engine::Settle::record_or_reads);
    if (loop) throw AwsError("AutomationLoop", "Event routing lineage rejected", 400);
}

// Records how an attempt ended. `next` matters for a failure only, and a value of 0 there would
// file the item with the fresh ones, due at once.
std::uint64_t Delivery::finish(const std::string& id, Outcome outcome, std::int64_t next) {
    return state_.commit(
        [&](DeliveryBook&, DeliveryBook::Change& change, std::int64_t) {
            const auto found = change.state().work.find(id);
            // An outcome that arrives late, after the item was removed or finished, changes
            // nothing.
            if (found == change.state().work.end() || !found->second->pending()) return;
            // A copy is edited because the stored item is shared with readers and with the undo
            // list.
            auto item = std::make_shared<Work>(*found->second);
            const auto attempted = [&] {
                // Stays at the largest value instead of wrapping round to 0.
                if (item->attempts < std::numeric_limits<std::uint32_t>::max()) ++item->attempts;
            };
            switch (outcome) {
                case Outcome::delivered:
                    attempted();
                    item->done = true;
                    item->last_error.reset();
                    // A delivered item remains only so that repeats are recognised, which its id
                    // is enough for, so it lets go of the event.
                    item->event.reset();
                    break;
                case Outcome::failed:
                    attempted();
                    item->last_error = "TargetDeliveryFailed";
                    item->next = next;
                    break;
                case Outcome::given_up:
                    // Giving up is not an attempt and is not counted as one. The event stays with
                    // the dead item.
                    item->dead = true;
                    item->last_error = "DeliveryAgeExceeded";
                    break;
            }
            change.put(std::move(item));
        },
        engine::Settle::sources);
}

json Delivery::status() {
    return state_.read([](const WorkState& state, const DeliveryBook&) {
        return json{{"pending", state.pending()},
                    {"deadLetters", state.dead.size()},
                    {"loopFailures", state.loop_failures}};
    });
}

// Null for an unknown id. The item returned stays valid and unchanged after the read, since later
// outcomes store a new item in its place.
WorkPtr Delivery::item(const std::string& id) {
    return state_.read([&](const WorkState& state, const DeliveryBook&) -> WorkPtr {
        const auto found = state.work.find(id);
        return found == state.work.end() ? nullptr : found->second;
    });
}

std::size_t Delivery::bytes() {
    return state_.read([](const WorkState& state, const DeliveryBook&) { return state.bytes(); });
}

}  // namespace quoravin::services::events::delivery
