// Delivery: EventBridge's at-least-once delivery queue, durable on the logged-state engine
// (state "event-deliveries"): one work item per event, rule and target, the lineage check that
// refuses loops, the bound of its compact document, and its counts. Items are shared immutable
// values; a change writes whole items under their keys, applied by the same code live and on
// replay. Owned by the EventBridge service and safe to share between threads; the adapters
// (messaging, logs, region link) sit behind a mutex of their own, held only to copy them.
#pragma once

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
#include <utility>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "models/events/records.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_state.hpp"
#include "services/events/work.hpp"

namespace quoravin::services {
namespace invocation {
class FunctionInvocation;
class ExecutionLaunch;
}  // namespace invocation
namespace sns {
class Sns;
}
namespace sqs {
class Sqs;
}
namespace logs {
class CloudWatchLogs;
}
namespace partitions::link {
class RegionLink;
}
}  // namespace quoravin::services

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

    // Pending item ids in ascending order: due selection walks them.
    std::set<std::string> pending;
    // Delivered and given-up items, oldest first: pruning and eviction take them in order.
    std::set<std::pair<std::int64_t, std::string>> delivered;
    std::set<std::pair<std::int64_t, std::string>> dead;
    // The bytes of the items' members ("<id>":{...}) together.
    std::size_t item_bytes = 0;

    // The bytes of the document as compact JSON.
    std::size_t bytes() const;

    // Puts `item` under `id` (null removes it), keeping the indexes and bytes.
    void place(const std::string& id, WorkPtr item);
};

// The compact document's bytes of a state with `items` items holding `item_bytes` together.
std::size_t document_bytes(std::size_t items, std::size_t item_bytes, std::uint64_t loop_failures);

class DeliveryBook {
  public:
    using State = WorkState;
    using Notice = bool;

    struct Replaced {
        // (id, what it held) in writing order; none for the counter.
        std::vector<std::pair<std::string, WorkPtr>> items;
        std::optional<std::uint64_t> loop_failures;
    };

    class Change : public engine::PlainChange {
      public:
        explicit Change(State& state) : state_(state) {}

        const State& state() const { return state_; }
        void put(WorkPtr item);
        void remove(const std::string& id);
        void set_loop_failures(std::uint64_t count);

        bool empty() const { return records_.empty(); }
        void rollback() { DeliveryBook::undo(state_, take()); }
        Replaced take() {
            records_.clear();
            return std::exchange(replaced_, {});
        }
        const Replaced& replaced() const { return replaced_; }
        std::string record_text() const;

      private:
        State& state_;
        Replaced replaced_;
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
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes*) const {
        undo(state, replaced);
    }
    void reset(const State&, engine::DocumentSizes*) const {}
    Notice notice(const Change&) const { return true; }
    void announce(Notice) const {}
    void released() const {}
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

class Delivery {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/event-deliveries").
    Delivery(std::shared_ptr<const invocation::FunctionInvocation> functions,
             std::shared_ptr<const invocation::ExecutionLaunch> executions,
             std::shared_ptr<const clock::Clock> clock, std::string name_space,
             std::size_t limit = byte_limit);
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    // Loads the document and replays the log, in the background (LoggedState::start_loading);
    // or at once (`start`). Throws the store's and log's errors, "Invalid EventBridge work
    // catalog".
    void start(std::shared_ptr<clients::catalog::SnapshotStore> store,
               std::shared_ptr<clients::catalog::ChangeLog> log);
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});
    void stop() { state_.stop(); }

    struct Messaging {
        std::shared_ptr<sns::Sns> sns;
        std::shared_ptr<sqs::Sqs> sqs;
    };
    void with_messaging(std::shared_ptr<sns::Sns> sns, std::shared_ptr<sqs::Sqs> sqs);
    void with_region_link(std::shared_ptr<partitions::link::RegionLink> link);
    void with_logs(std::shared_ptr<logs::CloudWatchLogs> logs);
    // The SNS and SQS services, none before `with_messaging`.
    std::optional<Messaging> messaging() const;

    // Queues one item per target of `rule` for `event`, once durable. A lineage of 8 entries
    // or one that names the rule: the refusal is counted and "AutomationLoop" (400) thrown.
    // Delivered items 14 days old and given-up ones 28 days old go first; past the byte limit,
    // the oldest delivered items, then the oldest given-up ones; when pending items alone pass
    // it: "InternalFailure" (500) "EventBridge delivery byte limit reached", nothing queued.
    void queue(const models::events::Rule& rule, const nlohmann::json& event,
               const std::vector<std::string>& lineage);
    // Records the outcome of one attempt: delivered drops the event; failed waits until `next`
    // (ms); given up is terminal. An item no longer pending is left alone.
    void finish(const std::string& id, Outcome outcome, std::int64_t next = 0);
    // {"deadLetters", "loopFailures", "pending"}.
    nlohmann::json status();
    // One item, none when there is none (what it saw durable).
    WorkPtr item(const std::string& id);
    // The compact document's bytes as the queue counts them.
    std::size_t bytes();

    // The work identifier of an event, rule and target: SHA-256 of "<event id>|<rule>|<target>"
    // with the event id as compact JSON (null when it has none).
    static std::string work_id(const nlohmann::json& event, const std::string& rule,
                               const std::string& target);

  private:
    std::shared_ptr<const invocation::FunctionInvocation> functions_;
    std::shared_ptr<const invocation::ExecutionLaunch> executions_;
    std::shared_ptr<const clock::Clock> clock_;
    const std::size_t limit_;

    mutable std::mutex adapters_;
    std::shared_ptr<partitions::link::RegionLink> link_;
    std::optional<Messaging> messaging_;
    std::shared_ptr<logs::CloudWatchLogs> logs_;

    engine::LoggedState<DeliveryBook> state_;
};

}  // namespace quoravin::services::events::delivery
