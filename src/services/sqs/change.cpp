/*
 * Writes to the live state at once while keeping two lists: undo steps that put back what each
 * write replaced, and ops that name what was written for the log. A failed operation replays the
 * undo steps newest first, to a savepoint or to the start. For a commit, the record is built from
 * the ops with values read from the state as it then stands, the written messages are marked with
 * the log sequence, and take hands over the undo steps and empties the change. apply_record is the
 * reverse of the record, bringing a state forward from the log.
 */
#include "services/sqs/change.hpp"

#include <algorithm>
#include <stdexcept>

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

json timed_json(std::int64_t time, json value) {
    return json::array({time, std::move(value)});
}

// A deduplication or attempt record as the log writes it: [time, value], or null once gone.
template <class Entries>
json logged_entry(const Entries& entries, const std::string& name) {
    const auto found = entries.find(name);
    return found == entries.end() ? json(nullptr)
                                  : timed_json(found->second.first, found->second.second);
}

// A log record's [time, value] pair.
std::pair<std::int64_t, const json*> logged_pair(const json& entry, const std::string& where) {
    // The returned pointer refers into `entry`, so it is good only while the parsed record lives.
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_integer()) {
        throw SnapshotError{"log record " + where + " is not a [time, value] pair"};
    }
    return {entry[0].get<std::int64_t>(), &entry[1]};
}

}  // namespace

namespace {

constexpr std::size_t parked_limit = 4096;

// Leaves the kind at its default, `other`, which is what makes restore call the function.
Replaced::Step other_step(std::function<void(State&)> other) {
    Replaced::Step step;
    step.other = std::move(other);
    return step;
}

// One list per thread, so parking needs no lock of its own. Messages must be freed by the thread
// that parked them, or they wait until it parks past the limit or ends.
std::vector<MessagePtr>& parked() {
    thread_local std::vector<MessagePtr> messages;
    return messages;
}

}  // namespace

Replaced::~Replaced() {
    auto& messages = parked();
    for (auto& step : undo) {
        // Only a message whose content would go with it; the rest cost little to free here.
        if (step.message && step.message.use_count() == 1 &&
            step.message->content.use_count() == 1) {
            // Bounds the list when free_released is not called in between: with 4096 parked, all
            // are freed here and the next one starts the list again.
            if (messages.size() >= parked_limit) free_released();
            messages.push_back(std::move(step.message));
        }
    }
}

void free_released() {
    auto& messages = parked();
    messages.clear();
}

void Replaced::restore(State& state) const {
    // Order matters when one place is written twice. If A became B and then C, the newest step
    // puts back B and the older one A; the other way round would end with B.
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) restore(state, *it);
}

void Replaced::restore(State& state, const Step& step) const {
    if (step.kind == Step::Kind::other) {
        step.other(state);
        return;
    }
    // Looked up by key at the time of undoing, since a newer step may just have put a different
    // backlog object in place.
    auto* backlog = state.backlog(keys[step.key]);
    if (backlog == nullptr) return;
    if (step.kind == Step::Kind::sequence) {
        backlog->sequence = step.value;
    } else if (step.message) {
        backlog->insert(step.position, step.message);
        // The log sequence goes back with the message, so a later change that replaces it still
        // computes the right basis.
        backlog->set_logged(step.position, step.value);
    } else {
        // No message in the step means the place was empty before the write, as append records it,
        // so undoing removes what is there.
        backlog->erase(step.position);
    }
}

Backlog& Change::backlog(const std::string& key) {
    auto* found = state_.backlog(key);
    // A logic_error and not an AwsError: callers must have stored the queue first, and a batch
    // does not report this as one entry's failure.
    if (found == nullptr) throw std::logic_error("SQS change of a queue that is not stored");
    return *found;
}

std::uint32_t Change::key_index(const std::string& key) {
    auto& keys = replaced_.keys;
    // Searched from the newest key, so a run of writes to one queue matches at the first
    // comparison. With keys [a, b], b gives 1, and c is appended and gives 2. Keys are not removed
    // by rollback_to, so the indexes kept in steps and ops stay valid.
    for (std::size_t i = keys.size(); i-- > 0;) {
        if (keys[i] == key) return static_cast<std::uint32_t>(i);
    }
    keys.push_back(key);
    return static_cast<std::uint32_t>(keys.size() - 1);
}

void Change::note(Op op, std::uint32_t key, std::string name, Backlog::Position position) {
    // This set drives the waking of waiters and the size refresh, so every queue write has to pass
    // through here.
    replaced_.queues.insert(key_of(key));
    ops_.push_back(Written{op, key, std::move(name), position});
}

void Change::note(Op op, const std::string& key, std::string name) {
    note(op, key_index(key), std::move(name));
}

void Change::undo_message(std::uint32_t key, Backlog::Position position, MessagePtr previous,
                          std::uint64_t logged) {
    Replaced::Step step;
    step.kind = Replaced::Step::Kind::message;
    step.key = key;
    step.position = position;
    step.message = std::move(previous);
    step.value = logged;
    replaced_.undo.push_back(std::move(step));
}

void Change::set_queue(const std::string& key, QueuePtr queue) {
    const auto found = state_.queues().find(key);
    QueuePtr previous = found == state_.queues().end() ? nullptr : found->second;
    BacklogPtr backlog = state_.backlog_ptr(key);
    // The backlog is captured with the record, before the write, so undoing a deletion brings back
    // the queue with the same backlog object. Single writes made to that object earlier in the
    // change are undone by their own older steps.
    replaced_.undo.push_back(other_step([key, previous, backlog](State& state) {
        state.set_queue(key, previous);
        if (previous) state.set_backlog(key, backlog);
    }));
    state_.set_queue(key, std::move(queue));
    // Logged as a whole queue, which makes the record carry its full backlog, or null when the
    // queue is gone.
    note(Op::whole, key);
}

void Change::set_backlog(const std::string& key, BacklogPtr backlog) {
    BacklogPtr previous = state_.backlog_ptr(key);
    // Only the pointer to the old backlog is kept, so replacing a large backlog copies no
    // messages.
    replaced_.undo.push_back(
        other_step([key, previous](State& state) { state.set_backlog(key, previous); }));
    state_.set_backlog(key, std::move(backlog));
    note(Op::whole, key);
}

void Change::set_deleted(const std::string& key, std::optional<std::int64_t> time) {
    const auto found = state_.deleted().find(key);
    const auto previous = found == state_.deleted().end()
                              ? std::nullopt
                              : std::optional<std::int64_t>(found->second);
    replaced_.undo.push_back(
        other_step([key, previous](State& state) { state.set_deleted(key, previous); }));
    // Tombstones have no op; the record finds them through this set and reads the time, or its
    // absence, from the state.
    replaced_.deleted.insert(key);
    state_.set_deleted(key, time);
}

void Change::set_task(const std::string& key, TaskPtr task) {
    const auto found = state_.tasks().find(key);
    TaskPtr previous = found == state_.tasks().end() ? nullptr : found->second;
    replaced_.undo.push_back(
        other_step([key, previous](State& state) { state.set_task(key, previous); }));
    // Like tombstones, tasks are logged by key from this set, with the value read when the record
    // is built.
    replaced_.tasks.insert(key);
    state_.set_task(key, std::move(task));
}

Backlog::Position Change::append(const std::string& key, MessagePtr message) {
    auto& target = backlog(key);
    const auto index = key_index(key);
    // Copied now because the message is moved away on the next line but one, and the log names
    // messages by id.
    auto id = message->id();
    const auto position = target.put(std::move(message));
    // A null previous message tells restore to erase this position.
    undo_message(index, position, nullptr, 0);
    note(Op::put, index, std::move(id), position);
    // Remembered so that set_logged can stamp the message once its log sequence is known.
    messages_.emplace_back(index, position);
    return position;
}

void Change::replace(const std::string& key, Backlog::Position position, MessagePtr message) {
    auto& target = backlog(key);
    // Checked before anything is written or noted, so the throw leaves both the state and the
    // change as they were.
    if (target.at(position) == nullptr) {
        throw std::logic_error("SQS change of a message that is not stored");
    }
    const auto index = key_index(key);
    auto id = message->id();
    auto [previous, logged] = target.replace(position, std::move(message));
    // Keeps the highest sequence seen: replacing messages written by records 12 and then 9 gives a
    // basis of 12.
    basis_ = std::max(basis_, logged);
    undo_message(index, position, std::move(previous), logged);
    note(Op::put, index, std::move(id), position);
    messages_.emplace_back(index, position);
}

MessagePtr Change::erase(const std::string& key, Backlog::Position position) {
    auto& target = backlog(key);
    const auto slot = target.messages().find(position);
    // Read before the erase, which takes the slot and its log sequence away.
    const auto logged = slot == target.messages().end() ? 0 : slot->second.logged;
    auto previous = target.erase(position);
    // An empty position is not an error: null is returned, with no undo step and no op, so the
    // change can remain empty.
    if (!previous) return previous;
    basis_ = std::max(basis_, logged);
    const auto index = key_index(key);
    undo_message(index, position, previous, logged);
    note(Op::drop, index, previous->id());
    return previous;
}

void Change::set_sequence(const std::string& key, std::uint64_t sequence) {
    auto& target = backlog(key);
    const auto index = key_index(key);
    Replaced::Step step;
    step.kind = Replaced::Step::Kind::sequence;
    step.key = index;
    // The counter must be saved before it is overwritten below. The op carries no number, because
    // the record reads the counter's final value.
    step.value = target.sequence;
    replaced_.undo.push_back(std::move(step));
    target.sequence = sequence;
    note(Op::sequence, index);
}

// Shared by deduplication and attempt records; the member pointers pick which map is read and
// which setter writes it.
template <class Entry>
void Change::set_record(const std::string& key, const std::string& entry,
                        std::optional<Entry> value, Records<Entry> records, Setter<Entry> setter,
                        Op op) {
    auto& target = backlog(key).records();
    const auto& current = (target.*records)();
    const auto found = current.find(entry);
    std::optional<Entry> previous;
    // Copied out before the setter runs, as the iterator may not outlive a removal. An absent
    // entry leaves this empty, and passing that to the setter on undo removes the entry again.
    if (found != current.end()) previous = found->second;
    (target.*setter)(entry, std::move(value));
    replaced_.undo.push_back(other_step([key, entry, previous, setter](State& state) {
        // Finds the backlog again by key and does not keep the reference above, which would dangle
        // if the backlog were replaced later in the change.
        if (auto* backlog = state.backlog(key)) (backlog->records().*setter)(entry, previous);
    }));
    note(op, key, entry);
}

void Change::set_dedup(const std::string& key, const std::string& entry,
                       std::optional<Backlog::DedupEntry> value) {
    set_record(key, entry, std::move(value), &models::sqs::FifoRecords::dedup,
               &models::sqs::FifoRecords::set_dedup, Op::dedup);
}

void Change::set_attempt(const std::string& key, const std::string& entry,
                         std::optional<Backlog::AttemptEntry> value) {
    set_record(key, entry, std::move(value), &models::sqs::FifoRecords::attempts,
               &models::sqs::FifoRecords::set_attempt, Op::attempt);
}

void Change::rollback_to(const Savepoint& point) {
    // Steps are undone and dropped one at a time from the end. With 7 steps and a savepoint at 5,
    // the seventh is put back, then the sixth, and the first five remain for a full rollback.
    while (replaced_.undo.size() > point.undo) {
        replaced_.restore(state_, replaced_.undo.back());
        replaced_.undo.pop_back();
    }
    ops_.resize(std::min(ops_.size(), point.ops));
    // Rebuilt from the ops that remain, because a queue may have been written on both sides of the
    // savepoint. One touched only after it drops out, so its waiters are not woken for nothing.
    std::set<std::string> touched;
    for (const auto& written : ops_) touched.insert(key_of(written.key));
    replaced_.queues = std::move(touched);
}

bool Change::configuration() const {
    // Tombstones and tasks are checked by their sets, since they leave no op.
    if (!replaced_.deleted.empty() || !replaced_.tasks.empty()) return true;
    return std::any_of(ops_.begin(), ops_.end(),
                       [](const Written& written) { return written.op == Op::whole; });
}

bool Change::empty() const {
    // Every write adds an undo step, so no steps means nothing to commit or take back. Erasing an
    // empty position adds none.
    return replaced_.undo.empty();
}

void Change::rollback() {
    // Must come before the clearing below, which discards the steps and the keys they refer to.
    replaced_.restore(state_);
    replaced_ = {};
    ops_.clear();
    messages_.clear();
    basis_ = 0;
}

void Change::set_logged(std::uint64_t sequence) {
    // Works from places and key indexes that take() clears, so stamping after it would mark
    // nothing. A queue deleted within the change has no backlog and is passed over.
    for (const auto& [key, position] : messages_) {
        if (auto* target = state_.backlog(key_of(key))) target->set_logged(position, sequence);
    }
}

json Change::record() const {
    json out = json::object();
    std::set<std::string> whole;
    // Gathered in a pass of its own because a whole-queue write may come after message writes to
    // the same queue, and those must then be left out too.
    for (const auto& written : ops_) {
        if (written.op == Op::whole) whole.insert(key_of(written.key));
    }
    if (!whole.empty()) {
        auto& queues = out["queues"] = json::object();
        for (const auto& key : whole) {
            const auto* queue = state_.queue(key);
            // The queue is written as it stands now, so message writes made before or after the
            // whole-queue op are already inside it.
            queues[key] = queue ? to_json(*queue, *state_.backlog(key)) : json(nullptr);
        }
    }
    if (!replaced_.deleted.empty()) {
        auto& deleted = out["deleted"] = json::object();
        for (const auto& key : replaced_.deleted) {
            const auto found = state_.deleted().find(key);
            deleted[key] = found == state_.deleted().end() ? json(nullptr) : json(found->second);
        }
    }
    if (!replaced_.tasks.empty()) {
        auto& tasks = out["tasks"] = json::object();
        for (const auto& key : replaced_.tasks) {
            const auto found = state_.tasks().find(key);
            tasks[key] = found == state_.tasks().end() ? json(nullptr) : to_json(*found->second);
        }
    }
    json messages = json::object();
    for (const auto& written : ops_) {
        const auto& key = key_of(written.key);
        if (written.op == Op::whole || whole.contains(key)) continue;
        const auto* backlog = state_.backlog(key);
        if (backlog == nullptr) continue;
        auto& entry = messages[key];
        // Created before the op is examined, so a queue whose only put has since gone still
        // appears, as {}. record_text gives the same.
        if (entry.is_null()) entry = json::object();
        switch (written.op) {
            case Op::put: {
                // Looked up by id for its present content: a message replaced twice is listed
                // twice, both times with its final form, which replay can apply in turn without
                // harm.
                const auto position = backlog->position_of(written.name);
                // Written and removed again within the change: the removal says all.
                if (!position) break;
                entry["ops"].push_back(
                    json::array({written.name, to_json(*backlog->at(*position))}));
                break;
            }
            case Op::drop:
                // Kept in the order of writing. A drop followed by a put of the same id must
                // replay that way round, or the message would end up removed.
                entry["ops"].push_back(json::array({written.name, nullptr}));
                break;
            case Op::sequence:
                entry["sequence"] = backlog->sequence;
                break;
            case Op::dedup:
                // Keyed by name, so repeated writes of one record leave a single member holding
                // its final value, or null if it was removed.
                entry["dedup"][written.name] =
                    logged_entry(backlog->records().dedup(), written.name);
                break;
            case Op::attempt:
                entry["attempts"][written.name] =
                    logged_entry(backlog->records().attempts(), written.name);
                break;
            case Op::whole:
                break;
        }
    }
    if (!messages.empty()) out["messages"] = std::move(messages);
    return out;
}

namespace {

// What the record says of one queue's messages and records, in the order `record` builds it.
struct QueueEntry {
    // Pointers into the change's ops and the live messages, valid only while neither is altered,
    // as during one record_text call.
    std::vector<std::pair<const std::string*, const Message*>> ops;  // null: dropped
    std::optional<std::uint64_t> sequence;
    std::map<std::string, json> dedup;
    std::map<std::string, json> attempts;
};

// The map iterates in byte order of its names, the order in which a dump writes an object's
// members.
void append_map(std::string& out, const std::map<std::string, json>& values) {
    out += '{';
    bool first = true;
    for (const auto& [name, value] : values) {
        if (!first) out += ',';
        first = false;
        append_dump_text(out, name);
        out += ':';
        append_dump(out, value);
    }
    out += '}';
}

}  // namespace

std::string Change::record_text() const {
    // Whole queues, tombstones and tasks go through the JSON value; the text built below has only
    // the "messages" member.
    if (!replaced_.deleted.empty() || !replaced_.tasks.empty() ||
        std::any_of(ops_.begin(), ops_.end(),
                    [](const Written& written) { return written.op == Op::whole; })) {
        return record().dump();
    }
    std::map<std::string_view, QueueEntry> queues;
    // An estimate for reserving the string. Too low a figure costs a reallocation and does not
    // change the text.
    std::size_t room = 64;
    for (const auto& written : ops_) {
        const auto& key = key_of(written.key);
        const auto* backlog = state_.backlog(key);
        if (backlog == nullptr) continue;
        auto& entry = queues[key];
        room += key.size() + written.name.size() + 32;
        switch (written.op) {
            case Op::put: {
                // Where it was put, unless it has moved or gone since.
                const auto* message = backlog->at(written.position);
                if (message == nullptr || message->id() != written.name) {
                    const auto position = backlog->position_of(written.name);
                    message = position ? backlog->at(*position) : nullptr;
                }
                if (message != nullptr) {
                    entry.ops.emplace_back(&written.name, message);
                    room += message->content->rendered.size() + 160;
                }
                break;
            }
            case Op::drop:
                entry.ops.emplace_back(&written.name, nullptr);
                break;
            case Op::sequence:
                entry.sequence = backlog->sequence;
                break;
            case Op::dedup:
                entry.dedup[written.name] = logged_entry(backlog->records().dedup(), written.name);
                break;
            case Op::attempt:
                entry.attempts[written.name] =
                    logged_entry(backlog->records().attempts(), written.name);
                break;
            case Op::whole:
                break;
        }
    }
    // The dump of an empty record, which has no "messages" member when no queue has an entry.
    if (queues.empty()) return "{}";
    std::string out;
    out.reserve(room);
    out += "{\"messages\":{";
    bool first_queue = true;
    for (const auto& [key, entry] : queues) {
        if (!first_queue) out += ',';
        first_queue = false;
        append_dump_text(out, key);
        // Members in byte order of their names, as the dump writes them.
        out += ':';
        // Opens the object at the first member written and turns into a comma after it. An entry
        // with ops and sequence 7 becomes {"ops":[...],"sequence":7}.
        char separator = '{';
        if (!entry.attempts.empty()) {
            out += separator;
            separator = ',';
            out += "\"attempts\":";
            append_map(out, entry.attempts);
        }
        if (!entry.dedup.empty()) {
            out += separator;
            separator = ',';
            out += "\"dedup\":";
            append_map(out, entry.dedup);
        }
        if (!entry.ops.empty()) {
            out += separator;
            separator = ',';
            out += "\"ops\":[";
            bool first_op = true;
            for (const auto& [id, message] : entry.ops) {
                if (!first_op) out += ',';
                first_op = false;
                out += '[';
                append_dump_text(out, *id);
                out += ',';
                if (message) {
                    append_json(out, *message);
                } else {
                    out += "null";
                }
                out += ']';
            }
            out += ']';
        }
        if (entry.sequence) {
            out += separator;
            separator = ',';
            out += "\"sequence\":";
            out += std::to_string(*entry.sequence);
        }
        // Still a brace when no member was written, so the object has not been opened and both
        // braces are needed.
        out += separator == '{' ? "{}" : "}";
    }
    out += "}}";
    return out;
}

Replaced Change::take() {
    auto out = std::move(replaced_);
    // Ops and messages refer to keys by index into the value just moved out, so all of them are
    // reset together before the change can be used again.
    replaced_ = {};
    ops_.clear();
    messages_.clear();
    basis_ = 0;
    return out;
}

void apply_record(State& state, const json& record) {
    if (!record.is_object()) throw SnapshotError{"log record is not an object"};
    // Queues are applied before messages, so that message entries find the backlogs this same
    // record brings in.
    if (const auto queues = record.find("queues"); queues != record.end()) {
        if (!queues->is_object()) throw SnapshotError{"log record queues is not an object"};
        for (const auto& [key, value] : queues->items()) {
            if (value.is_null()) {
                state.set_queue(key, nullptr);
                continue;
            }
            auto [queue, backlog] = queue_from_json(value, key);
            // The record is stored first and its backlog second, the order that undoing a queue
            // write also follows.
            state.set_queue(key, std::move(queue));
            state.set_backlog(key, std::move(backlog));
        }
    }
    if (const auto deleted = record.find("deleted"); deleted != record.end()) {
        if (!deleted->is_object()) throw SnapshotError{"log record deleted is not an object"};
        for (const auto& [key, value] : deleted->items()) {
            if (value.is_null()) {
                state.set_deleted(key, std::nullopt);
            } else if (value.is_number_integer()) {
                state.set_deleted(key, value.get<std::int64_t>());
            } else {
                throw SnapshotError{"log record tombstone " + key + " is not an integer"};
            }
        }
    }
    if (const auto tasks = record.find("tasks"); tasks != record.end()) {
        if (!tasks->is_object()) throw SnapshotError{"log record tasks is not an object"};
        for (const auto& [key, value] : tasks->items()) {
            state.set_task(key, value.is_null() ? nullptr : task_from_json(value, key));
        }
    }
    const auto messages = record.find("messages");
    if (messages == record.end()) return;
    if (!messages->is_object()) throw SnapshotError{"log record messages is not an object"};
    for (const auto& [key, entry] : messages->items()) {
        // A queue deleted since: its later records are in the log as well.
        auto* backlog = state.backlog(key);
        if (backlog == nullptr) continue;
        if (!entry.is_object()) throw SnapshotError{"log record of queue " + key + " is not an object"};
        if (const auto ops = entry.find("ops"); ops != entry.end()) {
            if (!ops->is_array()) throw SnapshotError{"log record ops of " + key + " is not an array"};
            // Applied in the order written, so for an id named more than once the last op decides.
            for (const auto& op : *ops) {
                if (!op.is_array() || op.size() != 2 || !op[0].is_string()) {
                    throw SnapshotError{"log record op of " + key + " is not [id, message]"};
                }
                const auto id = op[0].get<std::string>();
                if (op[1].is_null()) {
                    // Removing an id the backlog does not hold does nothing. This happens when a
                    // message was added and removed within one change, since its put was left out
                    // of the log.
                    if (const auto position = backlog->position_of(id)) backlog->erase(*position);
                } else {
                    // The log holds ids and no positions; the backlog assigns the place again as
                    // the message is put.
                    backlog->put(message_from_json(op[1], "log record message " + id));
                }
            }
        }
        if (const auto sequence = entry.find("sequence"); sequence != entry.end()) {
            // A parsed non-negative integer counts as unsigned, so 7 passes while -1, 7.5 and "7"
            // are refused.
            if (!sequence->is_number_unsigned()) {
                throw SnapshotError{"log record sequence of " + key + " is not a counter"};
            }
            backlog->sequence = sequence->get<std::uint64_t>();
        }
        if (const auto dedup = entry.find("dedup"); dedup != entry.end() && dedup->is_object()) {
            for (const auto& [name, value] : dedup->items()) {
                if (value.is_null()) {
                    backlog->records().set_dedup(name, std::nullopt);
                    continue;
                }
                const auto [time, reply] = logged_pair(value, "dedup " + name);
                // The reply is copied out of the parsed record here, so the stored entry does not
                // depend on it afterwards.
                backlog->records().set_dedup(name, Backlog::DedupEntry{time, *reply});
            }
        }
        if (const auto attempts = entry.find("attempts");
            attempts != entry.end() && attempts->is_object()) {
            for (const auto& [name, value] : attempts->items()) {
                if (value.is_null()) {
                    backlog->records().set_attempt(name, std::nullopt);
                    continue;
                }
                const auto [time, ids] = logged_pair(value, "attempt " + name);
                if (!ids->is_array()) throw SnapshotError{"log record attempt " + name + " ids"};
                // Collected in full before the record is set, so an id that is not a string throws
                // without storing a partial list.
                std::vector<std::string> texts;
                for (const auto& id : *ids) {
                    if (!id.is_string()) throw SnapshotError{"log record attempt " + name + " ids"};
                    texts.push_back(id.get<std::string>());
                }
                backlog->records().set_attempt(name, Backlog::AttemptEntry{time, std::move(texts)});
            }
        }
    }
}

}  // namespace quoravin::services::sqs
