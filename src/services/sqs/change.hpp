// Change: one commit's writes to the live SQS state, each keeping what it replaced, so that a
// failed operation (or a record the log could not make durable) is taken back exactly, without
// copying the state. Whole values (queue records, backlogs, tombstones, tasks) and single
// messages and records of a backlog are written through it; the change log's record names only
// what was written. Lives under the SQS state lock; not shared between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "services/sqs/records.hpp"

namespace quoravin::services::sqs {

// What a change replaced; put back by `restore`, newest first.
struct Replaced {
    // One write to take back. A message write keeps what stood at its place (null: nothing),
    // a sequence write the counter before it; every other write its own function.
    struct Step {
        enum class Kind { message, sequence, other };
        Kind kind = Kind::other;
        std::uint32_t key = 0;  // in `keys`
        Backlog::Position position = 0;
        MessagePtr message;
        std::uint64_t value = 0;  // the record that wrote `message`, or the counter
        std::function<void(State&)> other;
    };
    Replaced() = default;
    Replaced(Replaced&&) = default;
    Replaced& operator=(Replaced&&) = default;
    // Parks the messages it held last (see `free_released`).
    ~Replaced();

    std::vector<Step> undo;
    std::vector<std::string> keys;  // the queue keys the steps name
    std::set<std::string> queues;   // queue keys touched in any way
    std::set<std::string> deleted;  // tombstone keys written
    std::set<std::string> tasks;    // task keys written
    void restore(State& state) const;
    // Takes back one step.
    void restore(State& state, const Step& step) const;
};

// A change record is let go under the SQS state lock, where the last reference to a removed
// message would free its content; such messages are parked with the calling thread instead and
// freed by this, which the service calls once it is off the lock. A thread parks at most a few
// thousand before it frees them at once.
void free_released();

class Change {
  public:
    explicit Change(State& state) : state_(state) {}
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

    const State& state() const { return state_; }

    void set_queue(const std::string& key, QueuePtr queue);
    // Replaces the queue's whole backlog (PurgeQueue).
    void set_backlog(const std::string& key, BacklogPtr backlog);
    void set_deleted(const std::string& key, std::optional<std::int64_t> time);
    void set_task(const std::string& key, TaskPtr task);

    // Single writes to the backlog of the stored queue `key`.
    Backlog::Position append(const std::string& key, MessagePtr message);
    void replace(const std::string& key, Backlog::Position position, MessagePtr message);
    MessagePtr erase(const std::string& key, Backlog::Position position);
    void set_sequence(const std::string& key, std::uint64_t sequence);
    void set_dedup(const std::string& key, const std::string& entry,
                   std::optional<Backlog::DedupEntry> value);
    void set_attempt(const std::string& key, const std::string& entry,
                     std::optional<Backlog::AttemptEntry> value);

    // A point to come back to: everything written after it is taken back by `rollback_to`.
    struct Savepoint {
        std::size_t undo = 0;
        std::size_t ops = 0;
    };
    Savepoint savepoint() const { return {replaced_.undo.size(), ops_.size()}; }
    void rollback_to(const Savepoint& point);

    bool empty() const;
    // Puts back every value this change replaced.
    void rollback();
    // The change log's record of what was written.
    nlohmann::json record() const;
    // The same record as text, byte for byte `record().dump()`; a change of messages and their
    // records alone is written without building the JSON value.
    std::string record_text() const;
    // The newest change-log record that wrote any message this change replaced or removed (0
    // when none, or when all came from the document): what a reply showing those messages was
    // computed from.
    std::uint64_t basis() const { return basis_; }
    // Marks every message this change wrote as written by the log record `sequence`. Before
    // `take`.
    void set_logged(std::uint64_t sequence);
    // The queue keys written, for waking their waiters.
    std::set<std::string> queues() const { return replaced_.queues; }
    const Replaced& replaced() const { return replaced_; }
    // Whether the change touched more than messages and their records.
    bool configuration() const;
    // Hands over what was replaced; the change is empty afterwards.
    Replaced take();

  private:
    enum class Op { whole, put, drop, sequence, dedup, attempt };
    struct Written {
        Op op;
        std::uint32_t key;               // in `replaced_.keys`
        std::string name;                // message id, record key
        Backlog::Position position = 0;  // where a message was put
    };
    Backlog& backlog(const std::string& key);
    // The place of `key` in `replaced_.keys`, added when new.
    std::uint32_t key_index(const std::string& key);
    const std::string& key_of(std::uint32_t index) const { return replaced_.keys[index]; }
    void note(Op op, std::uint32_t key, std::string name = {}, Backlog::Position position = 0);
    void note(Op op, const std::string& key, std::string name = {});
    void undo_message(std::uint32_t key, Backlog::Position position, MessagePtr previous,
                      std::uint64_t logged);
    template <class Entry>
    using Records = const std::map<std::string, Entry>& (models::sqs::FifoRecords::*)() const;
    template <class Entry>
    using Setter = void (models::sqs::FifoRecords::*)(const std::string&, std::optional<Entry>);
    // One deduplication or attempt record written, with its undo.
    template <class Entry>
    void set_record(const std::string& key, const std::string& entry, std::optional<Entry> value,
                    Records<Entry> records, Setter<Entry> setter, Op op);

    State& state_;
    Replaced replaced_;
    std::vector<Written> ops_;
    std::uint64_t basis_ = 0;
    std::vector<std::pair<std::uint32_t, Backlog::Position>> messages_;  // written, by place
};

// Applies a change log record (as `Change::record` wrote it) to `state`. Throws SnapshotError.
void apply_record(State& state, const nlohmann::json& record);

}  // namespace quoravin::services::sqs
