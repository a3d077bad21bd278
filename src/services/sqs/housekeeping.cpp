/*
 * Ages stored messages and records, and moves messages between queues in steps paced by a rate.
 * start_task fixes the ids to move in a MoveTask; advance_tasks later runs step on each running
 * task, stores the task when it has changed, and then prunes the finished ones. Queues and tasks
 * are changed through the commit's Change and read back through its state(), so each move sees the
 * ones before it. cleanup and next_expiry work from the same two age limits and have to stay in
 * agreement.
 */
#include "services/sqs/housekeeping.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "models/error.hpp"
#include "models/sqs/arns.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/attributes.hpp"
#include "services/sqs/input.hpp"
#include "services/sqs/lookup.hpp"
#include "services/sqs/records.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

constexpr std::uint64_t step_cap = 500;
constexpr std::size_t finished_kept = 10;

// The attribute is in seconds: 60 gives 60000.
std::int64_t retention_ms(const Queue& queue) {
    return attr_int(queue.attrs, "MessageRetentionPeriod") * 1000;
}

// The key of the queue a task's ARN names, in the region the ARN gives.
std::optional<std::string> key_of_arn(const State& state, std::string_view arn) {
    const auto named = address_of(arn);
    if (!named) return std::nullopt;
    return state.key_of(named->region, arn);
}

// Moves one message out of the source into the destination as a new message.
void move_message(Change& change, const ids::IdSource& ids, const std::string& from,
                  Backlog::Position position, const std::string& to, std::int64_t now) {
    // Copied before erase lets go of the stored message. The content is copied as well, because a
    // message shares it as const.
    auto moved = std::make_shared<Message>(*change.state().backlog(from)->at(position));
    auto content = *moved->content;
    change.erase(from, position);
    content.id = ids.uuid();
    // Retention counts from the send time, so a moved message gets the destination's full period.
    content.sent = now;
    moved->available = now;
    moved->receipt.reset();
    moved->first.reset();
    // The source is the queue that a task without a destination returns a message to; once moved,
    // the message starts without one.
    content.source.reset();
    moved->receives = 0;
    auto& target = *change.state().backlog(to);
    target.advance(now);
    const auto sequence = target.sequence + 1;
    // The number is used up for a standard queue as well, but only a FIFO message carries it: with
    // 41 stored, 42 is stored next and becomes the message's sequence.
    change.set_sequence(to, sequence);
    if (is_fifo(change.state().queue(to)->name)) {
        content.sequence = std::to_string(sequence);
        content.dedup = content.id;
    }
    // Sealed last, since the content is const from here on.
    moved->content = seal(std::move(content));
    change.append(to, std::move(moved));
}

// One step of a running task; the task as it stands after it.
MoveTask step(Change& change, const ids::IdSource& ids, const MoveTask& task, std::int64_t now) {
    // The queues change at once through `change`, but the task only in this copy, which
    // advance_tasks compares and stores.
    MoveTask out = task;
    // A clock behind the start counts as no time; the unsigned value would otherwise wrap to a
    // huge allowance.
    const auto elapsed =
        now > task.started ? static_cast<std::uint64_t>(now - task.started) : std::uint64_t{0};
    // The allowance covers the whole time since the start, rounded down, so a late step catches
    // up. At rate 1, 999 ms allow 0 and 10000 ms allow 10; with 8 already moved, 2 are left for
    // this step. The cap then bounds the step however much the rate allows.
    const std::uint64_t allowed = task.rate * elapsed / 1000;
    const std::uint64_t batch = std::min(allowed > task.moved ? allowed - task.moved : 0, step_cap);
    const auto source = key_of_arn(change.state(), task.source);
    if (!source) {
        out.status = "FAILED";
        out.failure = "Source queue was deleted";
        return out;
    }
    std::size_t done = 0;  // entries of `pending` processed
    for (std::uint64_t processed = 0; processed < batch && done < out.pending.size(); ++processed) {
        auto& backlog = *change.state().backlog(*source);
        // `pending` holds ids and not positions, as messages may be deleted or expire while the
        // task runs. A lost one is passed over: it uses up a place in this batch but is not
        // counted as moved.
        const auto position = backlog.position_of(out.pending[done]);
        if (!position) {
            ++done;
            continue;
        }
        const auto* message = backlog.at(*position);
        // A leased or delayed message stops the step instead of being skipped, so messages leave
        // in the order of `pending`. It is tried again at the next step.
        if (message->available > now) break;
        const auto target_arn = task.destination ? task.destination : message->source();
        const auto target = target_arn ? key_of_arn(change.state(), *target_arn) : std::nullopt;
        // Moves already made stand; this message and those behind it stay in the source.
        if (!target) {
            out.status = "FAILED";
            out.failure = "Destination queue was deleted";
            break;
        }
        move_message(change, ids, *source, *position, *target, now);
        ++done;
        ++out.moved;
    }
    out.pending.erase(out.pending.begin(), out.pending.begin() + static_cast<std::ptrdiff_t>(done));
    // Ids passed over empty the list too, so a task can complete with fewer moved than its total.
    if (out.status == "RUNNING" && out.pending.empty()) out.status = "COMPLETED";
    return out;
}

// Keeps the ten latest finished tasks of each source.
void prune(Change& change) {
    std::map<std::string, std::vector<const MoveTask*>> finished;
    for (const auto& [handle, task] : change.state().tasks()) {
        if (task->status != "RUNNING") finished[task->source].push_back(task.get());
    }
    std::vector<std::string> dropped;
    for (auto& [source, tasks] : finished) {
        if (tasks.size() <= finished_kept) continue;
        // Latest start first, so those past the tenth are the earliest: with 12 finished tasks,
        // two go.
        std::stable_sort(tasks.begin(), tasks.end(), [](const MoveTask* a, const MoveTask* b) {
            return a->started > b->started;
        });
        for (auto it = tasks.begin() + finished_kept; it != tasks.end(); ++it) {
            dropped.push_back((*it)->handle);
        }
    }
    // Removed after the walk and by copied handles, since removing a task during it would disturb
    // the iteration and the pointers in `finished`.
    for (const auto& handle : dropped) change.set_task(handle, nullptr);
}

AwsError move_refused(std::string message) { return invalid_value(std::move(message)); }

json listed_task(const MoveTask& task) {
    json out{{"Status", task.status},
             {"SourceArn", task.source},
             {"MaxNumberOfMessagesPerSecond", task.rate},
             {"ApproximateNumberOfMessagesMoved", task.moved},
             {"ApproximateNumberOfMessagesToMove", task.total},
             {"StartedTimestamp", task.started}};
    if (task.status == "RUNNING") out["TaskHandle"] = task.handle;
    if (task.destination) out["DestinationArn"] = *task.destination;
    if (task.failure) out["FailureReason"] = *task.failure;
    return out;
}

}  // namespace

// Checks everything before the single set_task at the end, so a refused start leaves no task
// behind. The task lists the ids present now; messages that arrive later are not part of it.
json start_task(Change& change, const ids::IdSource& ids, std::string_view region,
                const StartMessageMoveTask& input, std::int64_t now) {
    const auto& state = change.state();
    const auto source_key = find_queue(state, region, *input.source_arn);
    const auto& source = *state.queue(source_key);
    // Queue keys begin with the region and a colon and are sorted, so the region's queues form one
    // run from lower_bound. The walk ends at the first key outside it, or once a queue is found
    // whose redrive policy points at the source.
    const auto first = std::string(region) + ":";
    bool named = false;
    for (auto it = state.queues().lower_bound(first);
         !named && it != state.queues().end() && it->first.starts_with(first); ++it) {
        const auto target = redrive_target(it->second->attrs);
        named = target && state.key_of(region, *target) == source_key;
    }
    if (!named) throw move_refused("SourceArn must be a configured SQS dead-letter queue");
    for (const auto& [handle, task] : state.tasks()) {
        if (task->source == source.arn && task->status == "RUNNING") {
            throw AwsError("UnsupportedOperation", "A move task is already running for this source",
                           400);
        }
    }
    const auto& backlog = *state.backlog(source_key);
    std::optional<std::string> destination;
    if (const auto& given = *input.destination_arn) {
        const auto target_key = find_queue(state, region, *given);
        const auto& target = *state.queue(target_key);
        if (target_key == source_key || is_fifo(target.name) != is_fifo(source.name)) {
            throw move_refused("Destination must be different and have the same queue type");
        }
        destination = target.arn;
    } else {
        // Refused here as a whole, since step would otherwise fail the task partway, at the first
        // such message. A source deleted after this check is still caught there.
        for (const auto& [position, slot] : backlog.messages()) {
            const auto& origin = slot.message->source();
            if (!origin || !state.key_of(region, *origin)) {
                throw move_refused(
                    "Messages without a live original source need an explicit DestinationArn");
            }
        }
    }
    const auto rate = *input.max_number_of_messages_per_second;
    auto task = std::make_shared<MoveTask>();
    task->handle = ids.uuid();
    task->source = source.arn;
    task->destination = std::move(destination);
    task->rate = static_cast<std::uint64_t>(rate);
    task->started = now;
    task->total = backlog.size();
    task->pending.reserve(backlog.size());
    for (const auto& [position, slot] : backlog.messages()) {
        task->pending.push_back(slot.message->id());
    }
    task->status = task->pending.empty() ? "COMPLETED" : "RUNNING";
    const auto handle = task->handle;
    change.set_task(handle, std::move(task));
    return json{{"TaskHandle", handle}};
}

// Tasks are matched by the queue's ARN, so a queue created again under its old name lists the
// tasks of its predecessor.
json list_tasks(const State& state, std::string_view region, const ListMessageMoveTasks& input) {
    const auto source_key = find_queue(state, region, *input.source_arn);
    const auto& arn = state.queue(source_key)->arn;
    const auto limit = *input.max_results;
    std::vector<const MoveTask*> tasks;
    for (const auto& [handle, task] : state.tasks()) {
        if (task->source == arn) tasks.push_back(task.get());
    }
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const MoveTask* a, const MoveTask* b) { return a->started > b->started; });
    json results = json::array();
    for (std::size_t i = 0; i < tasks.size() && i < static_cast<std::size_t>(limit); ++i) {
        results.push_back(listed_task(*tasks[i]));
    }
    return json{{"Results", std::move(results)}};
}

// Messages without a live source are passed over here, where start_task would refuse them. The set
// gives each ARN once, in sorted order.
std::vector<std::string> return_queues(const State& state, std::string_view region,
                                       std::string_view source) {
    std::set<std::string> out;
    const auto source_key = state.key_of(region, source);
    if (!source_key) return {};
    for (const auto& [position, slot] : state.backlog(*source_key)->messages()) {
        const auto& origin = slot.message->source();
        const auto key = origin ? state.key_of(region, *origin) : std::nullopt;
        if (key) out.insert(state.queue(*key)->arn);
    }
    return {out.begin(), out.end()};
}

json cancel_task(Change& change, std::string_view region, const CancelMessageMoveTask& input) {
    const auto& handle = *input.task_handle;
    const auto found = change.state().tasks().find(handle);
    if (found == change.state().tasks().end() ||
        !found->second->source.starts_with(models::sqs::region_prefix(region))) {
        throw AwsError("ResourceNotFoundException", "Move task does not exist", 400);
    }
    if (found->second->status != "RUNNING") {
        throw AwsError("UnsupportedOperation", "Only a running move task can be cancelled", 400);
    }
    // The stored task is replaced by a changed copy, not edited in place, so the write goes
    // through the Change. Messages already moved stay where they are.
    auto cancelled = std::make_shared<MoveTask>(*found->second);
    cancelled->status = "CANCELLED";
    const auto moved = cancelled->moved;
    change.set_task(handle, std::move(cancelled));
    return json{{"ApproximateNumberOfMessagesMoved", moved}};
}

void cleanup(Change& change, const std::string& key, std::int64_t now) {
    const auto* queue = change.state().queue(key);
    if (queue == nullptr) return;
    const auto& backlog = *change.state().backlog(key);
    // Age counts from the send alone, so leased messages go too. With a retention of 60 s, a
    // message goes 60000 ms after its send, not at 59999.
    for (const auto position : backlog.sent_by(now - retention_ms(*queue))) {
        change.erase(key, position);
    }
    const auto limit = now - record_lifetime_ms;
    for (const auto& entry : backlog.records().dedup_by(limit))
        change.set_dedup(key, entry, std::nullopt);
    for (const auto& entry : backlog.records().attempts_by(limit)) {
        change.set_attempt(key, entry, std::nullopt);
    }
}

// Must use the same limits as cleanup: a later instant would leave expired entries waiting, an
// earlier one would announce work that cleanup does not find.
std::optional<std::int64_t> next_expiry(const State& state, const std::string& key) {
    const auto* queue = state.queue(key);
    if (queue == nullptr) return std::nullopt;
    return state.backlog(key)->next_expiry(retention_ms(*queue), record_lifetime_ms);
}

bool any_running(const State& state) {
    return std::any_of(state.tasks().begin(), state.tasks().end(),
                       [](const auto& entry) { return entry.second->status == "RUNNING"; });
}

void advance_tasks(Change& change, const ids::IdSource& ids, std::int64_t now) {
    // Handles are collected first because set_task below changes the container being walked.
    std::vector<std::string> running;
    for (const auto& [handle, task] : change.state().tasks()) {
        if (task->status == "RUNNING") running.push_back(handle);
    }
    for (const auto& handle : running) {
        const auto& task = *change.state().tasks().at(handle);
        auto next = step(change, ids, task, now);
        // An unchanged task is not written, so an idle step adds nothing to the change. The size
        // of `pending` is compared because passing over deleted ids shrinks it without raising
        // `moved`.
        if (next.status != task.status || next.moved != task.moved ||
            next.pending.size() != task.pending.size()) {
            change.set_task(handle, std::make_shared<MoveTask>(std::move(next)));
        }
    }
    // Runs after the steps, so tasks that have just finished count among those kept.
    prune(change);
}

}  // namespace quoravin::services::sqs
