// Delivery: EventBridge's at-least-once delivery queue, durable on the logged-state engine
// (state "event-deliveries"): one work item per event, rule and target, the lineage check that
// refuses loops, the bound of its compact document, its counts, and the delivery pass that sends
// due items and records their outcomes (delivery_pass.cpp). Items are shared immutable values; a
// change writes whole items under their keys, applied by the same code live and on replay.
// Owned by the EventBridge service and safe to share between threads; the adapters (messaging,
// logs, region link) sit behind a mutex of their own, held only to copy them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "models/events/records.hpp"
#include "services/background/bounded.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_lifecycle.hpp"
#include "services/engine/logged_state.hpp"
#include "services/engine/undoing_book.hpp"
#include "services/events/sends.hpp"
#include "services/events/work.hpp"

namespace quoravin::services::events::delivery {

// The largest compact document the queue keeps: 64 MiB.
inline constexpr std::size_t byte_limit = 67'108'864;
// Delivered items go this long after they were queued; given-up items twice as long.
inline constexpr std::int64_t delivered_kept_ms = 1'209'600'000;
inline constexpr std::int64_t dead_kept_ms = 2 * delivered_kept_ms;
// A lineage this long, or one naming the rule, is a loop.
inline constexpr std::size_t lineage_limit = 8;

// The whole queue, with the indexes its changes keep.
struct WorkState {
    std::map<std::string, WorkPtr> work;
    std::uint64_t loop_failures = 0;

    // Pending items never attempted, by id; those waiting for a retry, by (next, id): due
    // selection takes the fresh ones in order and only the retries whose time has come.
    std::set<std::string> fresh;
    std::set<std::pair<std::int64_t, std::string>> retrying;
    // Delivered and given-up items, oldest first: pruning and eviction take them in order.
    std::set<std::pair<std::int64_t, std::string>> delivered;
    std::set<std::pair<std::int64_t, std::string>> dead;
    // The bytes of the items' members ("<id>":{...}) together.
    std::size_t item_bytes = 0;
    // The bytes of the pending items of each producer that names one; no entry for none.
    std::map<std::string, std::size_t> produced;

    // The bytes of the document as compact JSON.
    std::size_t bytes() const;
    std::size_t pending() const { return fresh.size() + retrying.size(); }
    // The first `limit` pending items, in ascending id order, whose `next` is at or before `now`.
    std::vector<WorkPtr> due(std::int64_t now, std::size_t limit) const;

    // Puts `item` under `id` (null removes it), keeping the indexes and bytes.
    void place(const std::string& id, WorkPtr item);
};

// The event with its compact size, to be shared by the items queued for it.
std::shared_ptr<const SharedEvent> shared_event(nlohmann::json event);

// The compact document's bytes of a state with `items` items holding `item_bytes` together.
std::size_t document_bytes(std::size_t items, std::size_t item_bytes, std::uint64_t loop_failures);

class DeliveryBook : public engine::UndoingBook<DeliveryBook> {
  public:
    using State = WorkState;

    struct Replaced {
        // (id, what it held) in writing order; none for the counter.
        std::vector<std::pair<std::string, WorkPtr>> items;
        std::optional<std::uint64_t> loop_failures;

        bool empty() const { return items.empty() && !loop_failures; }
    };

    class Change : public engine::ReplacingChange<State, Replaced> {
      public:
        using ReplacingChange::ReplacingChange;

        void put(WorkPtr item);
        void remove(const std::string& id);
        void set_loop_failures(std::uint64_t count);

        void rollback() { DeliveryBook::undo(state_, take()); }
        Replaced take() {
            records_.clear();
            return ReplacingChange::take();
        }
        std::string record_text() const;

      private:
        // What the record writes, rendered only when a log asks for it: an item (null: its
        // removal) or the counter.
        struct Written {
            std::string id;
            WorkPtr item;
            std::optional<std::uint64_t> loop_failures;
        };
        std::vector<Written> records_;
    };

    // One record: {"work": [id, item or null]} or {"loop_failures": n}. Throws std::exception
    // for a record it cannot read.
    static void apply(State& state, const nlohmann::json& record);
    static void undo(State& state, const Replaced& replaced);

    void refresh(const State&, const Replaced&, engine::DocumentSizes*) const {}
    void reset(const State&, engine::DocumentSizes*) const {}
    AwsError over_limit() const;

    // {"loop_failures": n, "work": {id: item...}}.
    static nlohmann::json document(const State& state);
    static State load(const nlohmann::json& document);
    static void replay(State& state, const nlohmann::json& record);
    // "Invalid EventBridge work catalog"; what did not read goes to the log.
    static AwsError invalid(const std::string& what);
};

// What a send came to, as the delivery pass records it.
enum class Outcome { delivered, failed, given_up };

// A pass takes at most this many due items, sends at most this many at once (one at a time per
// target ARN), and gives each send this long before it abandons it.
inline constexpr std::size_t pass_items = 64;
inline constexpr std::size_t pass_sends = 16;
inline constexpr std::chrono::seconds send_limit{2};

// When a failed item is tried again: 1000 ms times 2 to the power of min(attempts, 12), plus the
// CRC-32 of its id modulo 1000 (the same for every retry of one item), after `now`.
std::int64_t retry_at(std::int64_t now, std::uint32_t attempts, std::string_view id);

class Delivery : public engine::LoggedLifecycle<DeliveryBook> {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/event-deliveries").
    Delivery(std::shared_ptr<const invocation::FunctionInvocation> functions,
             std::shared_ptr<const invocation::ExecutionLaunch> executions,
             std::shared_ptr<const clock::Clock> clock, std::string name_space,
             std::size_t limit = byte_limit);

    // The stored work starts and stops as LoggedLifecycle says; a document or record that does
    // not read is refused with "Invalid EventBridge work catalog".

    struct Messaging {
        std::shared_ptr<invocation::TopicPublication> sns;
        std::shared_ptr<invocation::MessageQueues> sqs;
    };
    void with_messaging(std::shared_ptr<invocation::TopicPublication> sns,
                        std::shared_ptr<invocation::MessageQueues> sqs);
    void with_region_link(std::shared_ptr<partitions::link::RegionLink> link);
    void with_logs(std::shared_ptr<invocation::LogIngestion> logs);
    // The decision each send to a target asks for the target's maker (IAM enforced); until
    // set, every send goes ahead.
    void with_acting(std::shared_ptr<const invocation::ActingAuthority> acting);
    // The SNS and SQS services, none before `with_messaging`.
    std::optional<Messaging> messaging() const;

    // Queues one item per target of `rule` for `event`, once durable. A lineage of 8 entries
    // or one that names the rule: the refusal is counted and "AutomationLoop" (400) thrown.
    // Delivered items 14 days old and given-up ones 28 days old go first; when the pending
    // items of `producer` (a caller's principal; empty for the service's own events) would hold
    // more than half of the byte limit: "LimitExceededException" (400) "The deliveries of this
    // principal hold their share of the delivery queue", nothing queued, so that one principal
    // never fills the queue for every other; past the byte limit, the oldest delivered items,
    // then the oldest given-up ones; when pending items alone pass it: "InternalFailure" (500)
    // "EventBridge delivery byte limit reached", nothing queued.
    void queue(const models::events::Rule& rule, const nlohmann::json& event,
               const std::vector<std::string>& lineage);
    // The same for an event already rendered, which every item queued for it shares.
    void queue(const models::events::Rule& rule, const std::shared_ptr<const SharedEvent>& event,
               const std::vector<std::string>& lineage, std::string_view producer = {});
    // Records the outcome of one attempt: delivered drops the event; failed waits until `next`
    // (ms); given up is terminal. An item no longer pending is left alone. Returns once staged,
    // with the record to wait for (`wait_durable`; 0 for none): a lost outcome is only a send
    // made again.
    std::uint64_t finish(const std::string& id, Outcome outcome, std::int64_t next = 0);
    // Returns once the record `sequence` of `finish` is durable; throws the log's AwsError.
    void wait_durable(std::uint64_t sequence) { state_.wait_durable(sequence); }

    // One delivery pass: up to 64 due items (smallest ids first), sent 16 at a time but one at a
    // time per target ARN, each within 2 s, their outcomes staged as they come and waited for
    // once at the end. A pass asked for while another runs makes that one run again, and so
    // does a pass that took its 64; nothing before the queue is loaded.
    void drain();
    // Queues `event` for `rule` with the calling context's lineage and runs a pass; a refusal
    // is logged ("EventBridge admission failed"), not thrown. For the schedule timers.
    void deliver(const models::events::Rule& rule, const nlohmann::json& event);
    // Sends abandoned at their time limit since the start.
    std::uint64_t abandoned() const { return abandoned_.load(); }
    // {"deadLetters", "loopFailures", "pending"}.
    nlohmann::json status();
    // `loaded()`: whether the stored queue is loaded (status and passes wait for it, or skip).
    // One item, none when there is none (what it saw durable).
    WorkPtr item(const std::string& id);
    // The compact document's bytes as the queue counts them.
    std::size_t bytes();

    // The work identifier of an event, rule and target: SHA-256 of "<event id>|<rule>|<target>"
    // with the event id as compact JSON (null when it has none).
    static std::string work_id(const nlohmann::json& event, const std::string& rule,
                               const std::string& target);

  private:
    // The pass `drain` runs, under the pass permit; how many items it took.
    std::size_t pass();
    // One attempt at an item, with its outcome staged; the record to wait for.
    std::uint64_t attempt(const Adapters& adapters, const WorkPtr& item, std::int64_t now);
    // The items of one target ARN, one send at a time (SQS queues in batches); the newest
    // record to wait for.
    std::uint64_t send_lane(const Adapters& adapters, const std::vector<WorkPtr>& lane,
                            std::int64_t now);
    // Whether a bounded send succeeded; an abandoned one is counted, a failure logged.
    bool succeeded(const background::Bounded& sent, const std::string& target);
    // Stages the outcome of a send: delivered, or failed and due again after its backoff.
    std::uint64_t settle(const Work& item, bool sent, std::int64_t now);
    Adapters adapters() const;

    std::shared_ptr<const invocation::FunctionInvocation> functions_;
    std::shared_ptr<const invocation::ExecutionLaunch> executions_;
    std::shared_ptr<const clock::Clock> clock_;
    const std::size_t limit_;

    mutable std::mutex adapters_;
    std::shared_ptr<partitions::link::RegionLink> link_;
    std::optional<Messaging> messaging_;
    std::shared_ptr<invocation::LogIngestion> logs_;
    std::shared_ptr<const invocation::ActingAuthority> acting_;

    std::mutex pass_permit_;
    std::atomic<bool> pass_again_{false};
    std::atomic<std::uint64_t> abandoned_{0};

    engine::LoggedState<DeliveryBook> state_;
};

}  // namespace quoravin::services::events::delivery
