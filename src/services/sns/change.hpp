// Change: one commit's writes to the live SNS state, each keeping the value it replaced, so
// that a failed operation (or a record the change log could not make durable) is taken back
// exactly, without copying the state; a mark taken inside an operation rolls back to that point
// (one publication of a batch). Lives under the SNS state lock; not shared between threads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/sns/records.hpp"

namespace quoravin::services::sns {

// What a change replaced, in the order it was written; put back by `restore`, newest first.
class Replaced {
  public:
    struct Step {
        // `appended`: one entry added to the history (`history` holds the history before it).
        enum class Kind { topic, subscription, delivery, history, appended } kind;
        std::string key{};  // topic or subscription ARN, or delivery ID
        std::uint64_t position = 0;
        TopicPtr topic{};
        SubscriptionPtr subscription{};
        DeliveryPtr delivery{};
        HistoryPtr history{};
        nlohmann::json entry{};
    };

    bool empty() const { return steps_.empty(); }
    std::size_t size() const { return steps_.size(); }
    const std::vector<Step>& steps() const { return steps_; }
    void push(Step step) { steps_.push_back(std::move(step)); }
    // Puts back the steps from `from` on, newest first, and forgets them.
    void restore(State& state, std::size_t from = 0);

  private:
    std::vector<Step> steps_;
};

class Change {
  public:
    explicit Change(State& state) : state_(state) {}
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

    const State& state() const { return state_; }

    void set_topic(const std::string& arn, TopicPtr topic);
    void set_subscription(const std::string& arn, SubscriptionPtr subscription);
    // Replaces the queued delivery of the same ID in place, or queues it at the end.
    void put_delivery(DeliveryPtr delivery);
    void remove_delivery(const std::string& id);
    void set_history(HistoryPtr history);
    // Appends one history entry, dropping the oldest beyond the limit. Its log record names the
    // entry it follows, so that replaying it over a state that already holds it adds nothing.
    void append_history(nlohmann::json entry);

    bool empty() const { return replaced_.empty(); }
    // A point to roll back to.
    std::size_t mark() const { return replaced_.size(); }
    // Puts back every value written since `mark`.
    void rollback(std::size_t mark = 0) { replaced_.restore(state_, mark); }
    // The change log's record: the new value of every key written (null for a removal).
    nlohmann::json record() const;
    // Its text, as record().dump() writes it.
    std::string record_text() const;
    const Replaced& replaced() const { return replaced_; }
    // Marks a step of the delivery pass, which does not hasten a checkpoint as the operations'
    // changes do.
    void set_routine() { routine_ = true; }
    bool configuration() const { return !routine_; }
    // Notes the record `sequence` as the newest behind each topic the change wrote, itself or
    // through one of its subscriptions.
    void set_logged(std::uint64_t sequence);
    // No SNS commit settles by its sources (`engine::Settle::sources`).
    std::uint64_t basis() const { return 0; }
    // A work that reads one topic and its subscriptions names it here; a change that then writes
    // nothing waits only for the newest record behind what it read.
    void saw_topic(const std::string& arn);
    std::optional<std::uint64_t> read_basis() const { return read_basis_; }
    // Hands over what was replaced; the change is empty afterwards.
    Replaced take();

  private:
    State& state_;
    Replaced replaced_;
    bool routine_ = false;
    std::optional<std::uint64_t> read_basis_;
};

// The change log's record of `replaced`: the value each of its keys has in `state` now. Outbox
// entries are listed in the order they were first written, so appended deliveries replay in
// queue order. History appends alone are recorded as {"history_add": {"after": the entry they
// follow or null, "entries": [...]}}, not as the whole history.
nlohmann::json record_of(const State& state, const Replaced& replaced);

// Applies a change log record (as `Change::record` wrote it) to `state`. Applying a record again
// gives the same state. Throws SnapshotError.
void apply_record(State& state, const nlohmann::json& record);

}  // namespace quoravin::services::sns
