// SqsService: every SQS queue, message, tombstone and move task of the account, for all regions,
// behind one state lock, run through one entry (`execute`) that makes each change durable in the
// "sqs" change log before it replies; only a ReceiveMessage replies once the messages it returns
// are durable, before its own record is (delivery is at least once: a lost receive delivers
// again). Built once by the assembly and shared (std::shared_ptr) with the request layer and
// in-process callers; safe to call from any number of threads.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <condition_variable>
#include <exception>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/locks/combiner.hpp"
#include "services/sqs/change.hpp"
#include "services/sqs/records.hpp"

namespace quoravin::clients::catalog {
class ChangeLog;
class SnapshotStore;
}  // namespace quoravin::clients::catalog
namespace quoravin::services::clock {
class Clock;
}
namespace quoravin::services::ids {
class IdSource;
}

namespace quoravin::services::sqs {

struct Prepared;

// Wakes the waiters of the queues a commit changed: one generation counter per queue key. A
// waiter reads the generation before it looks at the queue and waits for it to move, so a change
// committed in between is never missed. Safe to share between threads.
class QueueNotifier {
  public:
    std::uint64_t generation(const std::string& key) const;
    // Returns true once the generation of `key` differs from `seen`, false at the deadline or
    // after `stop`.
    bool wait(const std::string& key, std::uint64_t seen,
              std::chrono::steady_clock::time_point deadline) const;
    void changed(const std::set<std::string>& keys);
    // Ends every wait, now and later.
    void stop();
    bool stopped() const;

  private:
    // One per queue key ever changed or waited on, so that a change wakes only that queue's
    // waiters; entries stay (a generation never goes back).
    struct Channel {
        std::uint64_t generation = 0;
        std::condition_variable moved;
    };
    Channel& channel(const std::string& key) const;

    mutable std::mutex mutex_;
    mutable std::map<std::string, Channel, std::less<>> channels_;
    bool stopped_ = false;
};

// What the operations know of the installation.
struct Identity {
    std::string account;
    // The configured queue URL base, without trailing "/": stored in new queues' records and
    // answered when a call names no base of its own.
    std::string endpoint;
    std::shared_ptr<const ids::IdSource> ids;  // message ids and receipt handles
};

class SqsService {
  public:
    // `endpoint_url` loses every trailing "/". The state starts empty and lives only in memory
    // until `with_store`.
    SqsService(std::string account, std::shared_ptr<const clock::Clock> clock,
               std::shared_ptr<const ids::IdSource> ids, std::string endpoint_url);
    SqsService(const SqsService&) = delete;
    SqsService& operator=(const SqsService&) = delete;
    // Writes a last checkpoint when anything was logged since the previous one.
    ~SqsService();

    // Loads the document, replays the log onto it and starts the checkpoints; from then on every
    // change is durable in the log before `execute` returns. Before the object is shared. Throws
    // AwsError: the store's and log's errors, "Invalid SQS snapshot: ...".
    SqsService& with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                           std::shared_ptr<clients::catalog::ChangeLog> log);

    // Runs one operation (its AWS action name) on `input`, a JSON object, and returns the reply
    // object. Throws AwsError; a failure leaves the state as it was and wakes nobody. The queue
    // URLs of the reply start with `base` (the endpoint the caller reached, see `url_base`), or
    // the configured one when it is empty; a queue is found by what its URL names whatever the
    // URL's host.
    nlohmann::json execute(std::string_view region, std::string_view operation,
                           const nlohmann::json& input, std::string_view base = {});
    // SendMessage to the queue named by URL or ARN; the caller's input is not changed.
    nlohmann::json send(std::string_view region, std::string_view queue,
                        const nlohmann::json& input);
    // The URL (with the configured base) of the queue named by ARN (or URL), or
    // "QueueDoesNotExist".
    std::string resolve_url_for_arn(std::string_view region, std::string_view arn);
    // The URL (with the configured base) of the queue of the region that a request path names
    // (`path_address`), if it exists.
    std::optional<std::string> resolve_url_for_path(std::string_view region, std::string_view path);

    // The long-poll wait of a ReceiveMessage input: its `WaitTimeSeconds` (0..20), else the
    // queue's "ReceiveMessageWaitTimeSeconds", with the key of the queue to wait on. Throws
    // AwsError for a missing or unknown queue and a bad wait.
    struct LongPoll {
        std::int64_t seconds = 0;
        std::string key;
    };
    LongPoll wait_seconds(std::string_view region, const nlohmann::json& input);

    // One commit without an operation: expired messages and records go, running move tasks
    // take a step. Changes nothing, saves nothing and wakes nobody when nothing is due. Throws
    // the AwsError of a failed save.
    void tick();
    // Whether a tick has work: a move task runs or something has expired.
    bool has_due_work();
    bool has_running_tasks();
    // One round of the background loop: a tick when there is work; a failure is logged and
    // never thrown.
    void background_round();
    static constexpr std::chrono::milliseconds background_period{100};

    QueueNotifier& notifier() { return notifier_; }
    // How long until a hidden message of the queue `key` becomes visible, if one is hidden.
    std::optional<std::chrono::milliseconds> next_visible(const std::string& key);
    const Identity& identity() const { return identity_; }

    // The dispatcher: runs `operation` on the live state through `change`. Throws AwsError.
    // `prepared`, when given, is what the input told before the lock; a ReceiveMessage then
    // leaves what it took there and answers an empty object in place of its reply. Reply URLs
    // start with `base`, else with the identity's endpoint.
    static nlohmann::json apply(Change& change, const Identity& identity, std::string_view region,
                                std::string_view operation, const nlohmann::json& input,
                                std::int64_t now, Prepared* prepared = nullptr,
                                std::string_view base = {});
    static std::string key(std::string_view region, std::string_view name);
    static std::string arn(std::string_view account, std::string_view region,
                           std::string_view name);
    // The key of the queue of `region` that the URL or ARN `text` names; else
    // "QueueDoesNotExist".
    static std::string find(const State& state, std::string_view region, std::string_view text);

  private:
    // One staged change and what it replaced, kept until it is durable.
    struct Undo {
        std::uint64_t sequence;
        Replaced replaced;
    };

    // What a commit's reply waits for.
    enum class Settle {
        // Its record; a commit that changed nothing replies at once.
        record,
        // Its record; a commit that changed nothing waits until what it saw is durable.
        record_or_reads,
        // As `record_or_reads`, except that a change waits only for the records that wrote the
        // messages it replaced or removed, not for its own: a receive, whose loss (a crash or a
        // failed flush) only delivers those messages again. The delete or visibility change
        // that follows is logged after it, so its durability implies the receive's.
        sources,
    };
    using Work = std::function<nlohmann::json(Change&, std::int64_t)>;
    // Runs `work` on the live state in one commit (housekeeping first) and makes it durable as
    // `settle` says.
    nlohmann::json commit(const Work& work, Settle settle);
    // One commit's turn at the state: what the reply waits for, or the failure.
    struct Turn {
        const Work* work = nullptr;
        Settle settle = Settle::record;
        nlohmann::json reply;
        std::set<std::string> changed;
        std::uint64_t sequence = 0;  // what the reply waits for
        bool wrote = false;
        std::exception_ptr failure;
    };
    // Under the lock: runs the turn's work in its own change and stages its record.
    void take_turn(Turn& turn);
    // Under the lock: the sweep of the queues with something expired, then the move tasks.
    void housekeeping(Change& change, std::int64_t now);
    // Under the lock: the next expiry of these queues, after they changed.
    void refresh_due(const std::set<std::string>& keys);
    // Under the lock: puts back every change whose record failed, newest first, and moves the
    // undo records of durable changes to `retired_`.
    void restore_failed();
    // Under the lock: the document's size after a change of these keys.
    void account_size(const std::string& id, std::size_t bytes);
    void refresh_sizes(const Replaced& replaced);
    std::function<std::uint64_t()> snapshot();

    Identity identity_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<clients::catalog::SnapshotStore> store_;
    std::shared_ptr<clients::catalog::ChangeLog> log_;

    std::mutex mutex_;
    State state_;
    std::deque<Undo> undone_;  // in staging order
    // Undo records no longer needed, freed off the lock by whoever takes them.
    std::vector<Undo> retired_;
    // Commits hand their work to one thread, which runs a queue of them under one hold of the
    // lock instead of each taking it in turn.
    locks::Combiner<Turn> turns_{64};
    std::atomic<std::uint64_t> durable_through_{0};  // the newest record a commit saw durable
    std::uint64_t failures_seen_ = 0;  // the log's failure count when last looked at
    // The bytes each queue, tombstone and task takes in the document, and their sum.
    std::map<std::string, std::size_t> sizes_;
    std::size_t document_bytes_ = 0;
    // Each queue's record and the bytes its members other than the backlog take.
    std::map<std::string, std::pair<QueuePtr, std::size_t>> meta_bytes_;
    // Each queue's next expiry instant, and the queues ordered by it: a commit sweeps only the
    // queues whose instant has come.
    std::map<std::string, std::int64_t> due_of_;
    std::set<std::pair<std::int64_t, std::string>> due_;
    QueueNotifier notifier_;
};

}  // namespace quoravin::services::sqs
