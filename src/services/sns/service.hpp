// SnsService: every SNS topic, subscription, queued delivery and delivery outcome of the account,
// for all regions, behind one state lock, run through one entry (`execute`) that makes each
// change durable in the "sns" change log before it replies. Built once by the assembly and shared
// (std::shared_ptr) with the request layer and in-process callers; safe to call from any number
// of threads.
#pragma once

#include <array>
#include <chrono>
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

#include "models/error.hpp"
#include "services/sns/change.hpp"
#include "services/sns/records.hpp"

namespace quoravin::clients::catalog {
class ChangeLog;
class SnapshotStore;
}  // namespace quoravin::clients::catalog
namespace quoravin::clients::http {
class HttpClient;
}
namespace quoravin::services::background {
class Background;
}
namespace quoravin::services::loops {
class Pace;
}
namespace quoravin::services::clock {
class Clock;
}
namespace quoravin::services::ids {
class IdSource;
}
namespace quoravin::services::invocation {
class FunctionInvocation;
class MessageQueues;
}  // namespace quoravin::services::invocation

namespace quoravin::services::sns {

struct Screening;

class SnsService : public std::enable_shared_from_this<SnsService> {
  public:
    // How often the delivery loop looks for due deliveries.
    static constexpr std::chrono::milliseconds delivery_period{100};

    // The state starts empty and lives only in memory until `with_store`; HTTP(S) deliveries go
    // through a client with a 2 s connection and a 5 s total deadline that follows no redirect.
    // Throws ClientError when that client cannot be built.
    SnsService(std::string account, std::shared_ptr<const clock::Clock> clock,
               std::shared_ptr<const ids::IdSource> ids);
    SnsService(const SnsService&) = delete;
    SnsService& operator=(const SnsService&) = delete;
    // Writes a last checkpoint when anything was logged since the previous one.
    ~SnsService();

    // Loads the document, replays the log onto it and starts the checkpoints; from then on every
    // change is durable in the log before `execute` returns. Before the object is shared. Throws
    // AwsError: the store's and log's errors, "Invalid SNS snapshot: ...".
    SnsService& with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                           std::shared_ptr<clients::catalog::ChangeLog> log);
    // The queues of "sqs" deliveries and dead-letter queues. Before the object is shared.
    SnsService& with_sqs(std::shared_ptr<invocation::MessageQueues> sqs);
    // The function interface of "lambda" deliveries. Before the object is shared.
    SnsService& with_functions(std::shared_ptr<const invocation::FunctionInvocation> functions);
    // The client of "http" and "https" deliveries, replacing the built-in one. Before the object
    // is shared.
    SnsService& with_http(std::shared_ptr<const clients::http::HttpClient> http);
    // Where delivery attempts run, each worker until nothing is due or `pace` says the process
    // stops. Without it `deliver_pending` makes its attempts one by one on the calling thread.
    // Before the object is shared; the object must be owned by a std::shared_ptr.
    SnsService& with_runner(std::shared_ptr<background::Background> runner,
                            std::shared_ptr<const loops::Pace> pace);

    // The number of queued deliveries.
    std::size_t pending_deliveries();
    // One delivery pass. With a runner: starts workers for the due deliveries of each lane (at
    // most 16 attempts in flight per lane, one per subscription) and answers 0 at once. Without
    // one: attempts due deliveries in turn (at most 100) and answers how many were delivered, to
    // their endpoint or their dead-letter queue. Each taking and each outcome is made durable
    // before the next step. An HTTP(S) receiver that let an attempt time out gets one attempt
    // at a time, spaced by receiver_backoff, until it answers; its other due deliveries are put
    // off meanwhile instead of taking a worker. Throws AwsError when a step cannot be made
    // durable; the pass then ends.
    std::size_t deliver_pending();
    // The delivery loop's round: a pass when anything is queued; a failure is logged.
    void delivery_round();
    // One attempt of `delivery` (as taken) to its endpoint, or to its dead-letter queue. Throws
    // the AwsError of a failed attempt.
    void deliver(std::string_view region, const Delivery& delivery) const;
    void deliver_dlq(std::string_view region, const Delivery& delivery) const;

    // Runs one operation (its AWS action name) on `input`, a JSON object, and returns the reply
    // object. Throws AwsError; a failure leaves the state as it was.
    nlohmann::json execute(std::string_view region, std::string_view operation,
                           const nlohmann::json& input);
    // Publish of `message` to the topic, as `execute` runs it.
    nlohmann::json publish(std::string_view region, std::string_view topic_arn,
                           std::string_view message);

    // A copy of the live state (its records are shared, not copied).
    State state();

    // The current time in milliseconds since the Unix epoch.
    std::int64_t now() const;
    const std::string& account() const { return account_; }
    const ids::IdSource& ids() const { return *ids_; }
    bool has_sqs() const { return sqs_ != nullptr; }
    bool has_functions() const { return functions_ != nullptr; }

    // Refuses with "ARN must name a resource in this account and region" an ARN whose first six
    // ":"-parts are not "arn", "aws", `service`, `region`, the account and a non-empty resource.
    void scope(std::string_view region, std::string_view arn, std::string_view service) const;
    // The topic or subscription stored under the ARN (after `scope` for "sns"), else "NotFound".
    const Topic& topic(const State& state, std::string_view region, std::string_view arn) const;
    const Subscription& sub(const State& state, std::string_view region,
                            std::string_view arn) const;

    // The dispatcher: runs `operation` on the live state through `change`, a publication with
    // the filter verdicts of `screening` (Unscreened escapes when it is strict and lacks one).
    // Throws AwsError.
    nlohmann::json apply(Change& change, std::string_view region, std::string_view operation,
                         const nlohmann::json& input, const Screening* screening = nullptr) const;

    // Sets one topic attribute, `creating` while CreateTopic forms the topic. Throws AwsError.
    static void topic_attr(Topic& topic, const std::string& name, const std::string& value,
                           bool creating);
    // Sets one subscription attribute. Throws AwsError.
    void sub_attr(std::string_view region, Subscription& subscription, const std::string& name,
                  const std::string& value) const;

  private:
    // One staged change and what it replaced, kept until it is durable.
    struct Undo {
        std::uint64_t sequence;
        Replaced replaced;
    };

    // Off the lock: the filter verdicts of a Publish or PublishBatch `input` for the filtered
    // subscriptions of its topic as they stand.
    Screening screen_publication(std::string_view operation, const nlohmann::json& input);
    // Under the lock: puts back every change whose record failed, newest first.
    void restore_failed();
    // The keys of a change log record with the values they hold in the live state now.
    nlohmann::json current_values(nlohmann::json record) const;
    void account_sizes(const nlohmann::json& record);
    std::function<std::uint64_t()> snapshot();
    // What a staged change is: an operation's (refused when it would make the document too
    // large), a publication's (refused then with "Throttled"), or a step of the delivery pass
    // (never refused for its size, and no configuration change that hastens a checkpoint).
    enum class Staging { operation, publication, delivery };
    // Under the lock: stages the change's record in the log and keeps its undo until it is
    // durable (the answer is then its sequence), or keeps the change in memory only without a log
    // (the answer is 0). Nothing when it was computed from a change a failed flush took back: it
    // is rolled back then, to be computed again. Throws AwsError, rolled back.
    std::optional<std::uint64_t> stage(Change& change, Staging staging);
    // The newest staged change not yet known durable (what a new change is computed from).
    std::uint64_t base() const;

    // An HTTP(S) receiver that let an attempt time out, kept until one answers.
    struct Receiver {
        // Attempts in a row that let a deadline pass, counting one per probe.
        unsigned strikes = 0;
        // No attempt before this time.
        std::int64_t until = 0;
        // The one delivery in flight to it, when there is one.
        std::optional<std::string> probe;
    };

    // The delivery pass's steps (of one lane, or of both when none is given).
    DeliveryPtr take(std::optional<Lane> lane);
    // Under the lock: the time to put a due `delivery` off to while its receiver is backed off.
    std::optional<std::int64_t> held_back(const Delivery& delivery, std::int64_t now) const;
    // Under the lock: what the attempt told of its receiver; and that it is no longer in flight.
    void heard(const Delivery& in_flight, bool unanswered, std::int64_t now);
    void landed(const Delivery& in_flight);
    bool record(const Delivery& in_flight, const std::optional<AwsError>& failure, bool unanswered);
    // Takes, attempts and records due deliveries until none is due or `rounds` are done;
    // answers how many were delivered.
    std::size_t work(std::size_t rounds, std::optional<Lane> lane);
    // Off the lock: returns once the record `sequence` is durable; restores and throws when not.
    void settle(std::uint64_t sequence);
    std::size_t history_bytes() const;

    std::string account_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<clients::catalog::SnapshotStore> store_;
    std::shared_ptr<clients::catalog::ChangeLog> log_;
    std::shared_ptr<invocation::MessageQueues> sqs_;
    std::shared_ptr<const invocation::FunctionInvocation> functions_;
    std::shared_ptr<const clients::http::HttpClient> http_;
    std::shared_ptr<background::Background> runner_;
    std::shared_ptr<const loops::Pace> pace_;

    std::mutex mutex_;
    State state_;
    std::vector<Undo> undone_;
    // The bytes each topic, subscription, delivery and the history take in the document.
    std::map<std::string, std::size_t> sizes_;
    std::size_t document_bytes_ = 0;
    // Subscriptions with an attempt in flight, the workers running in each lane, and the
    // receivers backed off (by receiver_of); under `mutex_`.
    std::set<std::string> busy_;
    std::array<std::size_t, lane_count> workers_{};
    std::map<std::string, Receiver> receivers_;
};

// What PublishBatch needs of publishing: the size of one entry's message and the queuing of the
// publication of one entry (the `index`-th of the batch) on the working state.
struct Publisher {
    std::function<std::uint64_t(const nlohmann::json& entry)> message_size;
    std::function<nlohmann::json(Change& change, std::string_view region,
                                 const nlohmann::json& input, std::size_t index)>
        enqueue;
};

// PublishBatch over `publisher`: checks the whole batch, then publishes each entry in order,
// keeping the successful ones and listing the failed ones. Throws AwsError for a refused batch.
nlohmann::json publish_batch(const SnsService& service, Change& change, std::string_view region,
                             const nlohmann::json& input, const Publisher& publisher);

}  // namespace quoravin::services::sns
