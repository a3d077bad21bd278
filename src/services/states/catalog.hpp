// Catalog: the in-memory store of state machines and executions behind the StepFunctions
// service, with the history journal of every execution. Machines are kept by ARN; executions by
// ARN, and per machine ARN in start order, so that every lookup is indexed. Records leave only as
// copies. One lock guards it all (the engine's region state, taken shared by lookups); it is held
// for one operation's short work and, while it is held, only an execution's journal is locked
// after it (never the reverse). It holds at most
// Limits::running RUNNING executions; ended ones are evicted oldest end first past the Limits,
// by count and by the bytes they hold.
// Safe for concurrent calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/error.hpp"
#include "models/states/records.hpp"
#include "models/text_map.hpp"
#include "services/engine/region_state.hpp"
#include "services/loops/completion.hpp"
#include "services/states/engine.hpp"
#include "services/states/journal.hpp"

namespace quoravin::services::states::catalog {

using models::states::Execution;
using models::states::ExecutionStatus;
using models::states::Region;
using models::states::StateMachine;
using models::states::Time;

// One execution: its record (replaced whole when it settles or stops), its history and its stop
// signal, which the running walk holds as the Run's `stop`.
struct Entry {
    Execution execution;
    std::shared_ptr<journal::Journal> journal;
    std::shared_ptr<loops::Completion> stop_signal;
    // Once it ended: its place in the order in which executions ended, from 1, and the bytes
    // its record and history were counted as holding then (held_bytes).
    std::uint64_t ended = 0;
    std::size_t bytes = 0;
    // Whose share of the running bounds it takes while RUNNING (none: the account's own), and
    // what it weighs there (running_weight), both set as it starts.
    std::string holder{};
    std::size_t weight = 0;
};

// What an ended execution is counted as holding: the texts of its record and the journal's
// bytes().
std::size_t held_bytes(const Entry& entry);

// What a RUNNING execution is counted as holding: held_bytes before its first event, and its
// input again for each copy its start and walk keep (the started event, the walk's value and its
// context's, the first state's entered event and that state's data). Its history's growth is
// bounded per execution (journal.hpp) and counted once it ends.
std::size_t running_weight(const Entry& entry);

// How many executions the catalog holds: at most `running` RUNNING at once, weighing at most
// `running_bytes` together (running_weight), and of those at most one `running_share`th, by
// count and by weight, of one holder (one more start past any is "ExecutionLimitExceeded");
// of the ended ones, the newest `ended_per_machine` of each machine,
// `ended` in all and as many as hold at most `ended_bytes` together (held_bytes), the execution
// that ended first leaving first. Each at least 1; the newest ended execution is always kept,
// whatever it holds. RUNNING ones are never evicted.
struct Limits {
    std::size_t running = 10'000;
    std::size_t ended_per_machine = 1'000;
    std::size_t ended = 10'000;
    std::size_t ended_bytes = std::size_t{256} << 20;
    std::size_t running_bytes = std::size_t{256} << 20;
    std::size_t running_share = 2;
};

// What insert_execution came to: the execution registered now, or the identical one running.
struct Inserted {
    Execution execution;
    bool is_new = false;
};

// What a stop came to: the record after it, and whether it was this stop that ended it.
struct Stopped {
    Execution execution;
    bool changed = false;
};

// One page of a machine's executions, newest first: `next` is the position in that order (all
// statuses counted) at which the following page starts, none after the last.
struct ExecutionPage {
    std::vector<Execution> executions;
    std::optional<std::size_t> next;
};

// "StateMachineDoesNotExist" (400) "State Machine Does Not Exist: '{arn}'".
AwsError machine_missing(std::string_view arn);
// "ExecutionDoesNotExist" (400) "Execution does not exist".
AwsError execution_missing();
// "ExecutionLimitExceeded" (400) naming the bound.
AwsError execution_limit(std::size_t running);
// "ExecutionLimitExceeded" (400) naming the bytes bound of all running executions, or of one
// holder's.
AwsError execution_bytes_limit(std::size_t bytes);
// "ExecutionLimitExceeded" (400) naming a holder's share of the running bound.
AwsError execution_share_limit(std::size_t running);

using models::TextHash;
using models::TextMap;

class Catalog {
  public:
    explicit Catalog(Limits limits = {});
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // Stores a new machine, or returns the stored one of the same ARN (the same region and name)
    // unchanged when its definition and role are byte-for-byte the new ones (the type is not
    // compared); otherwise "StateMachineAlreadyExists" naming the stored ARN.
    StateMachine insert_machine(StateMachine machine);
    // Puts the given definition and/or role into the stored machine of `region` with `arn` and
    // moves its update date, under one locking, and returns the new record; a machine deleted
    // meanwhile stays deleted ("StateMachineDoesNotExist"), and concurrent updates both hold.
    // When `replaced` is given and a definition was, it receives the definition it replaced.
    StateMachine update_machine(const Region& region, std::string_view arn,
                                const std::optional<std::string>& definition,
                                const std::optional<std::string>& role_arn,
                                models::states::Time now, std::string* replaced = nullptr);
    // Looks the machine up and removes it under one locking, returning its record;
    // "StateMachineDoesNotExist" when it is not there (or of another region). Its executions
    // stay.
    StateMachine remove_machine(const Region& region, std::string_view arn);
    // Whether a stored machine of any region has `definition` (by its hash: a text that only
    // shares another's hash counts as used), without a walk over the machines.
    bool uses_definition(std::string_view definition) const;
    // A copy of the machine of `region` with `arn`; "StateMachineDoesNotExist" otherwise.
    StateMachine machine(const Region& region, std::string_view arn) const;
    // Copies of the region's machines in ascending ARN order.
    std::vector<StateMachine> machines(const Region& region) const;

    // Registers the entry's execution. The same ARN still running with a byte-for-byte equal
    // input is returned as not new (the entry is dropped); any other use of the ARN is
    // "ExecutionAlreadyExists". A new one past Limits::running, Limits::running_bytes or its
    // holder's share of them (the entry's `holder`; none has no share) is
    // "ExecutionLimitExceeded". A
    // new one is stored and its "ExecutionStarted" recorded with `started` as details under the
    // catalog lock, so nothing precedes it in the journal.
    Inserted insert_execution(Entry entry, nlohmann::json started);
    // Ends a RUNNING execution of `region` as ABORTED ("ExecutionAborted" with the given error
    // and cause, each only when given) and finishes its stop signal; a final one stays as it
    // is. "ExecutionDoesNotExist" when there is none.
    Stopped stop(const Region& region, std::string_view arn, std::optional<std::string> error,
                 std::optional<std::string> cause, Time now);
    // Records the walk's end of a RUNNING execution: SUCCEEDED with the output, or FAILED with
    // the uncaught error (an empty name or cause counts as absent). Returns the new record; none
    // when the execution is unknown or no longer RUNNING, or the walk was stopped or
    // interrupted (nothing is recorded then).
    std::optional<Execution> settle(std::string_view arn, const engine::Walked& outcome, Time now);

    // A copy of the execution of `region` with `arn`; "ExecutionDoesNotExist" otherwise.
    Execution execution(const Region& region, std::string_view arn) const;
    // The machine ARN's executions, newest first, only those of `status` when one is given.
    std::vector<Execution> executions(std::string_view machine_arn,
                                      std::optional<ExecutionStatus> status) const;
    // At most `count` of them from position `offset` of that order.
    ExecutionPage executions(std::string_view machine_arn, std::optional<ExecutionStatus> status,
                             std::size_t offset, std::size_t count) const;
    // The journal of the execution of `region` with `arn`; "ExecutionDoesNotExist" otherwise.
    std::shared_ptr<journal::Journal> journal(const Region& region, std::string_view arn) const;

    // How many executions are RUNNING now, and what they weigh together.
    std::size_t running() const;
    std::size_t running_bytes() const;
    // What the ended executions kept hold together (held_bytes of each, as it ended).
    std::size_t ended_bytes() const;

  private:
    // Everything the catalog holds, in the one slot of its region state: the limits count
    // every region together.
    struct Books {
        std::map<std::string, StateMachine, std::less<>> machines;
        TextMap<Entry> executions;
        // Per machine ARN, its executions' ARNs in start order (those that leave are mostly the
        // oldest, which a deque drops at once).
        TextMap<std::deque<std::string>> by_machine;
        std::size_t running = 0;
        std::size_t running_bytes = 0;
        // Per holder, its RUNNING executions and their weight; a holder leaves with its last.
        struct Held {
            std::size_t count = 0;
            std::size_t bytes = 0;
        };
        std::map<std::string, Held, std::less<>> held;
        // The ended executions' ARNs by the order in which they ended, and per machine ARN the
        // orders of its ended ones, oldest first.
        std::uint64_t last_ended = 0;
        std::map<std::uint64_t, std::string> ended;
        TextMap<std::deque<std::uint64_t>> ended_by_machine;
        std::size_t ended_bytes = 0;
        // How many stored machines have a definition of each hash.
        std::unordered_map<std::size_t, std::size_t> definition_uses;
    };
    // A change checks before it stores, so there is nothing to undo.
    using State = services::engine::RegionState<Books, services::engine::NoNotice>;
    using Change = State::Change;
    static inline const Region slot{"account"};

    static const Entry* entry_of(const Books& books, const Region& region, std::string_view arn);
    // Refuses a start of `weight` for `holder` past the running bounds, else counts it in.
    void count_running(Books& books, const std::string& holder, std::size_t weight) const;
    // Counts the entry as ended now and evicts the ended executions past the Limits.
    void ended(Books& books, Entry& entry) const;
    // Forgets the ended execution of `order`, the oldest ended one of its machine.
    static void evict(Books& books, std::uint64_t order);
    // Counts a stored machine's definition in, or out.
    static void count_definition(Books& books, std::string_view definition);
    static void uncount_definition(Books& books, std::string_view definition);

    Limits limits_;
    State state_{services::engine::Rollback::journal};
};

}  // namespace quoravin::services::states::catalog
