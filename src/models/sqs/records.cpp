/*
 * Keeps the queues, backlogs, deletion times and tasks of a State in maps by key, and converts
 * them to and from the JSON document. The setters hold one rule that the writers rely on: a key
 * has a backlog exactly when it has a queue. Loading runs from state_from_json down through
 * queue_from_json, which also holds numeric attributes to their bounds, and ends in those same
 * setters; writing goes the other way through the to_json overloads. Queue and task records are
 * replaced whole, while a backlog can be changed in place through the pointer State gives out.
 */
#include "models/sqs/records.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "models/decimal.hpp"
#include "models/json/fields.hpp"
#include "models/json/objects.hpp"
#include "models/json/optional.hpp"
#include "models/map_entries.hpp"
#include "models/sqs/address.hpp"

namespace quoravin::models::sqs {

// Both ends of a range are allowed values: queue_from_json accepts a VisibilityTimeout of "43200"
// and refuses "43201".
std::optional<std::pair<std::int64_t, std::int64_t>> numeric_bounds(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::pair<std::int64_t, std::int64_t>>,
                                5>
        bounds{{{"DelaySeconds", {0, 900}},
                {"MaximumMessageSize", {1024, 1048576}},
                {"MessageRetentionPeriod", {60, 1209600}},
                {"ReceiveMessageWaitTimeSeconds", {0, 20}},
                {"VisibilityTimeout", {0, 43200}}}};
    for (const auto& [attribute, range] : bounds) {
        if (attribute == name) return range;
    }
    return std::nullopt;
}

namespace {

using models::json::Fields;
using models::json::optional_json;
using nlohmann::json;

}  // namespace

// Queue and task records are immutable, so the copy shares them by pointer. Backlogs are mutable,
// so each gets an object of its own; sharing them would let later operations alter the copy.
State::State(const State& other)
    : queues_(other.queues_), deleted_(other.deleted_), tasks_(other.tasks_) {
    for (const auto& [key, backlog] : other.backlogs_) {
        backlogs_.emplace(key, std::make_shared<Backlog>(backlog->contents()));
    }
}

State& State::operator=(const State& other) {
    // The copy is completed before the move replaces any member, so an exception while copying
    // leaves this State as it was.
    if (this != &other) *this = State(other);
    return *this;
}

Backlog* State::backlog(const std::string& key) const { return pointee_at(backlogs_, key); }

// The shared pointer keeps the backlog alive after set_queue erases it or set_backlog replaces it;
// the raw pointer from `backlog` does not.
BacklogPtr State::backlog_ptr(const std::string& key) const {
    const auto found = backlogs_.find(key);
    return found == backlogs_.end() ? nullptr : found->second;
}

void State::set_backlog(const std::string& key, BacklogPtr backlog) {
    // A backlog for an unknown key is dropped, because storing it would leave a backlog without a
    // queue. The queue must therefore be set first.
    if (!queues_.contains(key)) return;
    backlogs_[key] =
        backlog ? std::move(backlog) : std::make_shared<Backlog>(key.ends_with(".fifo"));
}

const Queue* State::queue(const std::string& key) const { return pointee_at(queues_, key); }

// For region "us-east-1", a text naming the queue "jobs" there gives the key "us-east-1:jobs". The
// key has no account in it, so a match in the map is not enough and the account is compared
// separately.
std::optional<std::string> State::key_of(std::string_view region, std::string_view text) const {
    const auto named = address_of(text);
    if (!named || named->region != region) return std::nullopt;
    std::string key;
    key.reserve(region.size() + 1 + named->name.size());
    key.append(region).append(":").append(named->name);
    const auto found = queues_.find(key);
    if (found == queues_.end()) return std::nullopt;
    // The account is the one the queue was made in, as its ARN records it.
    const auto own = address_of(found->second->arn);
    if (!own || own->account != named->account) return std::nullopt;
    return key;
}

void State::set_queue(const std::string& key, QueuePtr queue) {
    if (!queue) {
        queues_.erase(key);
        backlogs_.erase(key);
        return;
    }
    // The backlog is made before the record is stored, since `queue` is moved from below and its
    // name is needed here. An existing backlog is left alone, so changing attributes does not lose
    // messages.
    if (!backlogs_.contains(key)) {
        backlogs_.emplace(key, std::make_shared<Backlog>(queue->name.ends_with(".fifo")));
    }
    queues_.insert_or_assign(key, std::move(queue));
}

void State::set_deleted(const std::string& key, std::optional<std::int64_t> time) {
    set_or_erase(deleted_, key, time);
}

void State::set_task(const std::string& key, TaskPtr task) {
    set_or_erase(tasks_, key, std::move(task));
}

json meta_json(const Queue& queue) {
    return json{{"name", queue.name},         {"url", queue.url},
                {"arn", queue.arn},           {"attrs", queue.attrs},
                {"tags", queue.tags},         {"created", queue.created},
                {"modified", queue.modified}, {"purged", optional_json(queue.purged)}};
}

// Extends the meta_json object with the backlog's members. Message positions are not written: the
// order of the array carries them, and queue_from_json puts the messages back in that order.
json to_json(const Queue& queue, const Backlog& backlog) {
    json messages = json::array();
    for (const auto& [position, slot] : backlog.messages()) {
        messages.push_back(to_json(*slot.message));
    }
    auto out = meta_json(queue);
    out["messages"] = std::move(messages);
    out["dedup"] = models::json::timed_entries(backlog.records().dedup());
    out["attempts"] = models::json::timed_entries(backlog.records().attempts());
    out["sequence"] = backlog.sequence;
    return out;
}

json to_json(const MoveTask& task) {
    return json{{"handle", task.handle},
                {"source", task.source},
                {"destination", optional_json(task.destination)},
                {"started", task.started},
                {"rate", task.rate},
                {"status", task.status},
                {"moved", task.moved},
                {"total", task.total},
                {"pending", task.pending},
                {"failure", optional_json(task.failure)}};
}

json to_json(const State& state) {
    json queues = json::object();
    for (const auto& [key, queue] : state.queues()) {
        // The backlog is dereferenced unchecked, which holds because set_queue gives every stored
        // queue one.
        queues[key] = to_json(*queue, *state.backlog(key));
    }
    const auto tasks =
        models::json::object_of(state.tasks(), [](const auto& task) { return to_json(*task); });
    return json{{"queues", std::move(queues)}, {"deleted", state.deleted()}, {"tasks", tasks}};
}

// Builds the record and its backlog together from one member of "queues". The first problem met
// throws, so the caller never receives a half-read queue. Whether the backlog is FIFO comes from
// the key's suffix, not from the attributes.
std::pair<QueuePtr, BacklogPtr> queue_from_json(const json& value, const std::string& key) {
    const Fields read(value, "queue " + key);
    auto queue = std::make_shared<Queue>();
    auto backlog = std::make_shared<Backlog>(key.ends_with(".fifo"));
    queue->name = read.text("name");
    queue->url = read.text("url");
    queue->arn = read.text("arn");
    queue->attrs = read.texts<Texts>("attrs");
    queue->tags = read.texts<Texts>("tags");
    queue->created = read.time("created");
    queue->modified = read.time("modified");
    const auto& messages = read.array("messages");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // The index goes into the error text, so a bad first message is reported under "queue
        // us-east-1:jobs message 0".
        backlog->put(
            message_from_json(messages[i], "queue " + key + " message " + std::to_string(i)));
    }
    for (const auto& [id, entry] : read.object("dedup").items()) {
        const auto [time, reply] = read.timed(entry, "dedup");
        backlog->records().set_dedup(id, Backlog::DedupEntry{time, *reply});
    }
    for (const auto& [id, entry] : read.object("attempts").items()) {
        const auto [time, ids] = read.timed(entry, "attempts");
        // The value beside the time must be a list here, unlike in "dedup", where it is kept as
        // whatever JSON it is. Each id must then be a text.
        if (!ids->is_array()) read.fail("member attempts holds ids that are not an array");
        std::vector<std::string> texts;
        for (const auto& item : *ids) texts.push_back(read.text_of(item, "attempts"));
        backlog->records().set_attempt(id, Backlog::AttemptEntry{time, std::move(texts)});
    }
    backlog->sequence = read.counter("sequence");
    queue->purged = read.optional_time("purged");
    for (const auto& [name, text] : queue->attrs) {
        const auto bounds = numeric_bounds(name);
        const auto number = models::decimal::parse_signed(text);
        // An attribute without bounds passes whatever its text. For one with bounds, a text that
        // does not parse fails as well as one out of range: a DelaySeconds of "" or "-1" throws,
        // "0" and "900" pass.
        if (bounds && (!number || *number < bounds->first || *number > bounds->second)) {
            throw SnapshotError{"queue " + key + " attribute " + name};
        }
    }
    return {queue, backlog};
}

TaskPtr task_from_json(const json& value, const std::string& key) {
    const Fields read(value, "task " + key);
    auto task = std::make_shared<MoveTask>();
    task->handle = read.text("handle");
    task->source = read.text("source");
    task->destination = read.optional_text("destination");
    task->started = read.time("started");
    task->rate = read.counter("rate");
    task->status = read.text("status");
    task->moved = read.counter("moved");
    task->total = read.counter("total");
    task->pending = read.strings("pending");
    task->failure = read.optional_text("failure");
    return task;
}

State state_from_json(const json& value) {
    const Fields read(value, "document");
    State state;
    for (const auto& [key, queue] : read.object("queues").items()) {
        auto [record, backlog] = queue_from_json(queue, key);
        // This order matters: set_queue creates the key with an empty backlog, which set_backlog
        // then replaces with the loaded one. Reversed, set_backlog would find no queue and discard
        // the messages.
        state.set_queue(key, std::move(record));
        state.set_backlog(key, std::move(backlog));
    }
    for (const auto& [key, time] : read.object("deleted").items()) {
        state.set_deleted(key, read.time_of(time, "deleted"));
    }
    // A document without "tasks" loads with none, but one where the member is present and not an
    // object is refused.
    if (const auto* tasks = read.optional("tasks")) {
        if (!tasks->is_object()) read.fail("member tasks is not an object");
        for (const auto& [key, task] : tasks->items())
            state.set_task(key, task_from_json(task, key));
    }
    return state;
}

// Serialises the queue's own record to measure it, so the cost grows with its attributes and tags;
// the backlog reports its own size. A key of 14 bytes contributes 78 with the fixed allowance.
std::size_t document_bytes(const std::string& key, const Queue& queue, const Backlog& backlog) {
    // The key is written quoted, with a colon and a comma; names and regions need no escapes.
    return key.size() + 64 + meta_json(queue).dump().size() + backlog.bytes();
}

}  // namespace quoravin::models::sqs
