// Change: one commit's writes to the live SQS state, each keeping the value it replaced, so that
// a failed operation (or a record the log could not make durable) is taken back exactly, without
// copying the state. Lives under the SQS state lock; not shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "services/sqs/records.hpp"

namespace quoravin::services::sqs {

// What a change replaced, key by key; put back by `restore`.
struct Replaced {
    std::map<std::string, QueuePtr> queues;
    std::map<std::string, std::optional<std::int64_t>> deleted;
    std::map<std::string, TaskPtr> tasks;
    void restore(State& state) const;
};

class Change {
  public:
    explicit Change(State& state) : state_(state) {}
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

    const State& state() const { return state_; }

    void set_queue(const std::string& key, QueuePtr queue);
    void set_deleted(const std::string& key, std::optional<std::int64_t> time);
    void set_task(const std::string& key, TaskPtr task);

    bool empty() const;
    // Puts back every value this change replaced.
    void rollback();
    // The change log's record: the new value of every key written (null for a removal).
    nlohmann::json record() const;
    // The queue keys written, for waking their waiters.
    std::set<std::string> queues() const;
    // Hands over what was replaced; the change is empty afterwards.
    Replaced take();

  private:
    State& state_;
    Replaced replaced_;
};

// The change log's record of `replaced`: the value each of its keys has in `state` now.
nlohmann::json record_of(const State& state, const Replaced& replaced);

// Applies a change log record (as `Change::record` wrote it) to `state`. Throws SnapshotError.
void apply_record(State& state, const nlohmann::json& record);

}  // namespace quoravin::services::sqs
