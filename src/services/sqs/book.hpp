// Book: what SQS tells the logged-state engine about its state — the document's form, the replay
// of a log record, the document's size per queue, tombstone and move task, and the index of each
// queue's next expiry that housekeeping sweeps by. Owned by the engine, which calls it under its
// lock unless a member says otherwise; not shared between threads otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "models/error.hpp"
#include "services/engine/logged_state.hpp"
#include "services/sqs/change.hpp"
#include "services/sqs/records.hpp"

namespace quoravin::services::ids {
class IdSource;
}

namespace quoravin::services::sqs {

class QueueNotifier;

class Book {
  public:
    using State = sqs::State;
    using Change = sqs::Change;
    using Replaced = sqs::Replaced;
    // The queue keys a change wrote, whose waiters wake.
    using Notice = std::set<std::string>;

    // The braces and member names of the document around its members.
    static constexpr std::size_t document_frame = 64;

    // `notifier` outlives the book.
    Book(std::shared_ptr<const ids::IdSource> ids, QueueNotifier& notifier)
        : ids_(std::move(ids)), notifier_(&notifier) {}

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes);
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
        replaced.restore(state);
        refresh(state, replaced, sizes);
    }
    void reset(const State& state, engine::DocumentSizes* sizes);
    Notice notice(const Change& change) const { return change.queues(); }
    AwsError over_limit() const;
    // Off the lock.
    void announce(const Notice& keys) const;
    void released() const { free_released(); }
    static nlohmann::json document(const State& state) { return to_json(state); }
    // Throw "Invalid SQS snapshot: ...".
    static State load(const nlohmann::json& document);
    static void replay(State& state, const nlohmann::json& record);
    static AwsError invalid(const std::string& what);

    // The sweep of the queues with something expired, then the move tasks' steps.
    void housekeeping(Change& change, std::int64_t now) const;
    // Whether a queue has something expired at `now`.
    bool expired(std::int64_t now) const { return !due_.empty() && due_.begin()->first <= now; }

  private:
    void refresh_due(const State& state, const std::set<std::string>& keys);

    std::shared_ptr<const ids::IdSource> ids_;
    QueueNotifier* notifier_;
    // Each queue's record and the bytes its members other than the backlog take.
    std::map<std::string, std::pair<QueuePtr, std::size_t>> meta_bytes_;
    // Each queue's next expiry instant, and the queues ordered by it: a commit sweeps only the
    // queues whose instant has come.
    std::map<std::string, std::int64_t> due_of_;
    std::set<std::pair<std::int64_t, std::string>> due_;
};

}  // namespace quoravin::services::sqs
