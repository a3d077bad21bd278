/*
 * Keeps state machines and executions in one set of books, read and changed through a single slot
 * of the region state, so that each operation finds the indexes in agreement. A start is weighed
 * and counted against the running bounds before it is stored. Either a stop or the walk's own
 * result then ends it, whichever comes first, since both act on a RUNNING entry alone. That end
 * moves the execution from the running totals to the ended ones, where the oldest ends are evicted
 * from the indexes once a limit is passed.
 */
#include "services/states/catalog.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "services/states/payload.hpp"

namespace quoravin::services::states::catalog {

namespace {

AwsError machine_exists(std::string_view arn) {
    return AwsError("StateMachineAlreadyExists",
                    "State Machine Already Exists: '" + std::string(arn) + "'", 400);
}

AwsError execution_exists(std::string_view arn) {
    return AwsError("ExecutionAlreadyExists",
                    "Execution Already Exists: '" + std::string(arn) + "'", 400);
}

// The "error" and "cause" members of a final event, each only when present.
nlohmann::json error_details(const std::optional<std::string>& error,
                             const std::optional<std::string>& cause) {
    auto details = nlohmann::json::object();
    if (error) details["error"] = *error;
    if (cause) details["cause"] = *cause;
    return details;
}

AwsError limit_exceeded(std::string message) {
    return AwsError("ExecutionLimitExceeded", std::move(message), 400);
}

// A text that counts as absent when it is empty.
std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

AwsError machine_missing(std::string_view arn) {
    return AwsError("StateMachineDoesNotExist",
                    "State Machine Does Not Exist: '" + std::string(arn) + "'", 400);
}

AwsError execution_missing() {
    return AwsError("ExecutionDoesNotExist", "Execution does not exist", 400);
}

AwsError execution_limit(std::size_t running) {
    return limit_exceeded("The maximum number of running executions (" +
                          std::to_string(running) + ") has been reached");
}

AwsError execution_bytes_limit(std::size_t bytes) {
    return limit_exceeded("The running executions hold the most they may (" +
                          std::to_string(bytes) + " bytes)");
}

AwsError execution_share_limit(std::size_t running) {
    return limit_exceeded("The maximum number of running executions of one principal (" +
                          std::to_string(running) + ") has been reached");
}

// The input counts six times in all, once inside held_bytes and five times here, so an input of
// 1,000 bytes adds 6,000. The result is kept in the entry at its start, because a later
// calculation would differ once the journal has grown.
std::size_t running_weight(const Entry& entry) {
    return held_bytes(entry) + journal::event_overhead_bytes + 5 * entry.execution.input.size();
}

// An estimate built from text lengths, not allocated capacity; absent texts and an absent journal
// add nothing. The ARN copies kept as index keys are not counted.
std::size_t held_bytes(const Entry& entry) {
    const auto& execution = entry.execution;
    const auto text = [](const std::optional<std::string>& value) {
        return value ? value->size() : 0;
    };
    return sizeof(Entry) + execution.name.size() + execution.execution_arn.size() +
           execution.state_machine_arn.size() + execution.input.size() + text(execution.output) +
           text(execution.error) + text(execution.cause) +
           (entry.journal ? entry.journal->bytes() : 0);
}

// Raises any limit of 0 to 1. count_running divides by running_share, and ended relies on the
// other minimums to keep the newest end.
Catalog::Catalog(Limits limits) : limits_(limits) {
    limits_.running = std::max<std::size_t>(limits_.running, 1);
    limits_.ended_per_machine = std::max<std::size_t>(limits_.ended_per_machine, 1);
    limits_.ended = std::max<std::size_t>(limits_.ended, 1);
    limits_.ended_bytes = std::max<std::size_t>(limits_.ended_bytes, 1);
    limits_.running_bytes = std::max<std::size_t>(limits_.running_bytes, 1);
    limits_.running_share = std::max<std::size_t>(limits_.running_share, 1);
}

StateMachine Catalog::insert_machine(StateMachine machine) {
    return state_.update(slot, [&](Change& change) -> StateMachine {
        Books& books = change.state();
        // The account is the installation's, so one region and name make one ARN.
        const auto found = books.machines.find(machine.arn);
        if (found != books.machines.end()) {
            const auto& stored = found->second;
            if (stored.definition == machine.definition && stored.role_arn == machine.role_arn) {
                return stored;
            }
            throw machine_exists(stored.arn);
        }
        // Has to come before the emplace, which moves the definition away.
        count_definition(books, machine.definition);
        const auto& stored = books.machines.emplace(machine.arn, std::move(machine)).first->second;
        return stored;
    });
}

StateMachine Catalog::update_machine(const Region& region, std::string_view arn,
                                     const std::optional<std::string>& definition,
                                     const std::optional<std::string>& role_arn,
                                     models::states::Time now, std::string* replaced) {
    return state_.update(slot, [&](Change& change) -> StateMachine {
        Books& books = change.state();
        const auto found = books.machines.find(arn);
        // A machine of another region is reported exactly like an unknown one.
        if (found == books.machines.end() || found->second.region != region)
            throw machine_missing(arn);
        auto& machine = found->second;
        if (definition) {
            // The old text must be uncounted while it is still stored, as its hash is taken from
            // it. Putting in the same definition again drops its count and restores it.
            uncount_definition(books, machine.definition);
            count_definition(books, *definition);
            // The old text can be moved out without a copy because the next line overwrites it.
            // With only a role given, the caller's string is left untouched.
            if (replaced) *replaced = std::move(machine.definition);
            machine.definition = *definition;
        }
        if (role_arn) machine.role_arn = *role_arn;
        // The date moves even when neither a definition nor a role was given.
        machine.update_date = now;
        return machine;
    });
}

StateMachine Catalog::remove_machine(const Region& region, std::string_view arn) {
    return state_.update(slot, [&](Change& change) -> StateMachine {
        Books& books = change.state();
        const auto found = books.machines.find(arn);
        if (found == books.machines.end() || found->second.region != region)
            throw machine_missing(arn);
        // The record is moved out before the erase, so that its definition can still be uncounted
        // and returned afterwards.
        auto removed = std::move(found->second);
        books.machines.erase(found);
        uncount_definition(books, removed.definition);
        return removed;
    });
}

bool Catalog::uses_definition(std::string_view definition) const {
    const auto hash = std::hash<std::string_view>{}(definition);
    // Presence of the hash is enough of an answer, because uncount_definition erases a hash as its
    // count reaches 0.
    return state_.read(
        slot, [&](const Books& books) -> bool { return books.definition_uses.contains(hash); });
}

void Catalog::count_definition(Books& books, std::string_view definition) {
    ++books.definition_uses[std::hash<std::string_view>{}(definition)];
}

void Catalog::uncount_definition(Books& books, std::string_view definition) {
    const auto found = books.definition_uses.find(std::hash<std::string_view>{}(definition));
    // Two machines with the same definition give a count of 2: removing one leaves 1 and the hash
    // stays, removing the other erases it.
    if (found != books.definition_uses.end() && --found->second == 0) {
        books.definition_uses.erase(found);
    }
}

StateMachine Catalog::machine(const Region& region, std::string_view arn) const {
    return state_.read(slot, [&](const Books& books) -> StateMachine {
        const auto found = books.machines.find(arn);
        if (found == books.machines.end() || found->second.region != region)
            throw machine_missing(arn);
        return found->second;
    });
}

std::vector<StateMachine> Catalog::machines(const Region& region) const {
    return state_.read(slot, [&](const Books& books) -> std::vector<StateMachine> {
        std::vector<StateMachine> out;
        for (const auto& [arn, machine] : books.machines) {
            if (machine.region == region) out.push_back(machine);
        }
        return out;
    });
}

Inserted Catalog::insert_execution(Entry entry, nlohmann::json started) {
    return state_.update(slot, [&](Change& change) -> Inserted {
        Books& books = change.state();
        const auto& arn = entry.execution.execution_arn;
        // The repeat check comes before the limits, so an identical start is still answered with
        // the running execution when the catalog is full.
        if (const auto found = books.executions.find(arn); found != books.executions.end()) {
            const auto& existing = found->second.execution;
            if (existing.status == ExecutionStatus::Running &&
                existing.input == entry.execution.input) {
                return {existing, false};
            }
            throw execution_exists(arn);
        }
        if (books.running >= limits_.running) throw execution_limit(limits_.running);
        // Weighed before the started event is recorded; running_weight already adds that event's
        // overhead and input, and recording first would count them twice.
        entry.weight = running_weight(entry);
        // Throws before it changes a total, so a refused start leaves the books and the journal as
        // they were.
        count_running(books, entry.holder, entry.weight);
        // Recorded before any stop can find the entry, so it is always event 1.
        entry.journal->record("ExecutionStarted", std::move(started));
        books.by_machine[entry.execution.state_machine_arn].push_back(arn);
        auto copy = entry.execution;
        // The ARN is a reference into the entry, so the key is copied before the entry is moved
        // into the map.
        auto key = arn;
        books.executions.emplace(std::move(key), std::move(entry));
        return {std::move(copy), true};
    });
}

Stopped Catalog::stop(const Region& region, std::string_view arn, std::optional<std::string> error,
                      std::optional<std::string> cause, Time now) {
    return state_.update(slot, [&](Change& change) -> Stopped {
        Books& books = change.state();
        const auto found = books.executions.find(arn);
        if (found == books.executions.end() || found->second.execution.region != region) {
            throw execution_missing();
        }
        auto& entry = found->second;
        // A second stop, or one that comes after the walk settled, gets the final record back and
        // adds no event.
        if (entry.execution.status != ExecutionStatus::Running) return {entry.execution, false};
        // Recorded while error and cause still hold their texts; the lines below move them into
        // the record.
        entry.journal->record("ExecutionAborted", error_details(error, cause));
        entry.execution.error = std::move(error);
        entry.execution.cause = std::move(cause);
        entry.execution.stop_date = now;
        entry.execution.status = ExecutionStatus::Aborted;
        entry.stop_signal->finish();
        Stopped stopped{entry.execution, true};
        // The event, error and cause must be in place by now, since ended fixes the entry's byte
        // count from them.
        ended(books, entry);
        return stopped;
    });
}

std::optional<Execution> Catalog::settle(std::string_view arn, const engine::Walked& outcome,
                                         Time now) {
    // The outcome holds either the output as JSON or a halt, and a halt carries a state error only
    // when the walk failed.
    const auto* output = std::get_if<nlohmann::json>(&outcome);
    const failure::StateError* failed = nullptr;
    if (!output) {
        failed = std::get<failure::Halt>(outcome).failure();
        // A stop recorded its own end; an interrupted walk (the process is stopping) none.
        if (!failed) return std::nullopt;
    }
    return state_.update(slot, [&](Change& change) -> std::optional<Execution> {
        Books& books = change.state();
        // The walk may finish after a stop took the lock first. The status is then ABORTED, and
        // the late result is dropped without an event.
        const auto found = books.executions.find(arn);
        if (found == books.executions.end() ||
            found->second.execution.status != ExecutionStatus::Running) {
            return std::nullopt;
        }
        auto& entry = found->second;
        auto& execution = entry.execution;
        if (output) {
            entry.journal->record("ExecutionSucceeded",
                                  journal::with_data(nlohmann::json::object(), "output", *output));
            // Kept as text, whose length held_bytes counts when the execution ends.
            execution.output = payload::compact(*output);
            execution.status = ExecutionStatus::Succeeded;
        } else {
            execution.error = unless_empty(failed->error);
            execution.cause = unless_empty(failed->cause);
            // Built from the record's values, not the raw failure, so an empty cause is left out
            // of the event as well as the record.
            entry.journal->record("ExecutionFailed",
                                  error_details(execution.error, execution.cause));
            execution.status = ExecutionStatus::Failed;
        }
        execution.stop_date = now;
        auto settled = execution;
        ended(books, entry);
        return settled;
    });
}

std::size_t Catalog::running() const {
    return state_.read(slot, [&](const Books& books) -> std::size_t { return books.running; });
}

std::size_t Catalog::running_bytes() const {
    return state_.read(slot,
                       [&](const Books& books) -> std::size_t { return books.running_bytes; });
}

void Catalog::count_running(Books& books, const std::string& holder, std::size_t weight) const {
    // Nothing else running: one start always goes, whatever it weighs.
    if (books.running > 0 && books.running_bytes + weight > limits_.running_bytes) {
        throw execution_bytes_limit(limits_.running_bytes);
    }
    // A start without a holder skips the share checks but still adds to the totals below.
    if (!holder.empty()) {
        // With the defaults, 10,000 / 2 lets one holder run 5,000 at once and 256 MiB / 2 lets
        // them weigh 128 MiB. The floor matters when the share exceeds the count: 3 / 10 gives 0,
        // raised to 1.
        const auto most = std::max<std::size_t>(limits_.running / limits_.running_share, 1);
        const auto most_bytes = limits_.running_bytes / limits_.running_share;
        const auto found = books.held.find(holder);
        // A holder's first start goes whatever it weighs, as the first of all does.
        if (found != books.held.end()) {
            if (found->second.count >= most) throw execution_share_limit(most);
            if (found->second.bytes + weight > most_bytes) throw execution_bytes_limit(most_bytes);
        }
        // Creates the holder's record only after both checks passed, so a refusal leaves no empty
        // record behind.
        auto& held = books.held[holder];
        ++held.count;
        held.bytes += weight;
    }
    ++books.running;
    books.running_bytes += weight;
}

std::size_t Catalog::ended_bytes() const {
    return state_.read(slot, [&](const Books& books) -> std::size_t { return books.ended_bytes; });
}

void Catalog::ended(Books& books, Entry& entry) const {
    --books.running;
    // Takes off the weight stored at the start, so the totals return exactly to what they were
    // before this execution.
    books.running_bytes -= entry.weight;
    // An execution without a holder has no record here, and the lookup simply finds nothing.
    if (const auto held = books.held.find(entry.holder); held != books.held.end()) {
        held->second.bytes -= entry.weight;
        if (--held->second.count == 0) books.held.erase(held);
    }
    // The numbers only grow, so the first key of the ended map is the oldest end, and 0 remains
    // the mark of an entry that has not ended.
    entry.ended = ++books.last_ended;
    entry.bytes = held_bytes(entry);
    books.ended_bytes += entry.bytes;
    books.ended.emplace(entry.ended, entry.execution.execution_arn);
    auto& of_machine = books.ended_by_machine[entry.execution.state_machine_arn];
    of_machine.push_back(entry.ended);
    // Each end adds one, so at most one leaves per count bound; the newest never does, since
    // every limit is at least 1. By bytes as many of the oldest leave as it takes.
    if (of_machine.size() > limits_.ended_per_machine) evict(books, of_machine.front());
    // An eviction for the machine's own limit has already shortened this map by one, so a second
    // execution leaves only if the total is still too high.
    if (books.ended.size() > limits_.ended) evict(books, books.ended.begin()->first);
    // With a limit of 100 bytes and ends of 40, 50 and 30, the 40 leaves and 80 remain. A single
    // end of 500 stays, as the loop stops at one.
    while (books.ended_bytes > limits_.ended_bytes && books.ended.size() > 1) {
        evict(books, books.ended.begin()->first);
    }
}

void Catalog::evict(Books& books, std::uint64_t order) {
    const auto listed = books.ended.find(order);
    if (listed == books.ended.end()) return;
    // Taken out before its node is erased, because the lookups below still need it.
    const std::string arn = std::move(listed->second);
    books.ended.erase(listed);
    const auto found = books.executions.find(arn);
    if (found == books.executions.end()) return;
    // A copy, since the erase below destroys the record it comes from.
    const std::string machine_arn = found->second.execution.state_machine_arn;
    // Uses the bytes fixed when the execution ended, the same figure that was added to the total.
    books.ended_bytes -= found->second.bytes;
    // From here on the ARN is free, and insert_execution would accept it as a new execution.
    books.executions.erase(found);
    if (const auto orders = books.ended_by_machine.find(machine_arn);
        orders != books.ended_by_machine.end()) {
        // Removing the front is right only because the order passed in is its machine's oldest.
        // The smallest order of all machines is also the smallest of its own, so both kinds of
        // caller meet this.
        orders->second.pop_front();
        if (orders->second.empty()) books.ended_by_machine.erase(orders);
    }
    if (const auto started = books.by_machine.find(machine_arn);
        started != books.by_machine.end()) {
        auto& arns = started->second;
        // Needs a search because this list is in start order: a long execution that started first
        // may still run at the front while a later one has ended.
        if (const auto at = std::find(arns.begin(), arns.end(), arn); at != arns.end()) {
            arns.erase(at);
        }
        // Empty lists go too, so that machines without executions leave nothing behind.
        if (arns.empty()) books.by_machine.erase(started);
    }
}

// The pointer leads into the books and holds only while the caller's read lasts, so callers copy
// what they need inside their lambda.
const Entry* Catalog::entry_of(const Books& books, const Region& region, std::string_view arn) {
    const auto found = books.executions.find(arn);
    if (found == books.executions.end() || found->second.execution.region != region) {
        throw execution_missing();
    }
    return &found->second;
}

Execution Catalog::execution(const Region& region, std::string_view arn) const {
    return state_.read(slot, [&](const Books& books) -> Execution {
        return entry_of(books, region, arn)->execution;
    });
}

std::vector<Execution> Catalog::executions(std::string_view machine_arn,
                                           std::optional<ExecutionStatus> status) const {
    // The count is the largest possible value, which no page reaches, so everything from position
    // 0 comes back at once.
    return executions(machine_arn, status, 0, static_cast<std::size_t>(-1)).executions;
}

ExecutionPage Catalog::executions(std::string_view machine_arn,
                                  std::optional<ExecutionStatus> status, std::size_t offset,
                                  std::size_t count) const {
    return state_.read(slot, [&](const Books& books) -> ExecutionPage {
        ExecutionPage page;
        const auto found = books.by_machine.find(machine_arn);
        // The machine itself is not looked up, so executions of a removed machine are still
        // listed, and an unknown ARN gives an empty page.
        if (found == books.by_machine.end()) return page;
        const auto& arns = found->second;
        // Position p of the newest-first order is arns[size - 1 - p].
        for (auto position = offset; position < arns.size(); ++position) {
            // Tested before the next position is read, so a page that fills on the last position
            // has no next. With five executions, offset 0 and count 2, positions 0 and 1 are
            // arns[4] and arns[3], and next is 2. Under a status filter the following page may
            // turn out empty, as next counts positions and not matches.
            if (page.executions.size() == count) {
                page.next = position;
                break;
            }
            // Dereferenced without a check because insert_execution adds an ARN to both indexes
            // and evict takes it from both.
            const auto& execution =
                books.executions.find(arns[arns.size() - 1 - position])->second.execution;
            if (!status || execution.status == *status) page.executions.push_back(execution);
        }
        return page;
    });
}

std::shared_ptr<journal::Journal> Catalog::journal(const Region& region,
                                                   std::string_view arn) const {
    return state_.read(slot, [&](const Books& books) -> std::shared_ptr<journal::Journal> {
        // Shares ownership, so a caller can go on reading the history after the execution is
        // evicted.
        return entry_of(books, region, arn)->journal;
    });
}

}  // namespace quoravin::services::states::catalog
