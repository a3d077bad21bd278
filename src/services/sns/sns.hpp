// Sns: every SNS topic, subscription, queued delivery and delivery outcome of the account, for
// all regions, held by the logged-state engine and run through one entry (`execute`, on an
// operation's input as the request layer decodes it) that makes each change durable in the "sns"
// change log before it replies; the delivery pass takes, attempts and records deliveries, each step
// durable before the next. Built once by the assembly and shared (std::shared_ptr) with the request
// layer and in-process callers; safe to call from any number of threads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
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
#include "services/engine/forward.hpp"
#include "services/engine/logged_state.hpp"
#include "services/invocation/topic_publication.hpp"
#include "services/sns/book.hpp"
#include "services/sns/change.hpp"
#include "services/sns/context.hpp"
#include "services/sns/records.hpp"
#include "services/sns/requests.hpp"

namespace quoravin::clients::http {
class HttpClient;
}
namespace quoravin::services::invocation {
class FunctionInvocation;
class MessageQueues;
class Resolver;
}  // namespace quoravin::services::invocation

namespace quoravin::services::sns {

struct Screening;

class Sns : public invocation::TopicPublication, public std::enable_shared_from_this<Sns> {
  public:
    // How often the delivery loop looks for due deliveries.
    static constexpr std::chrono::milliseconds delivery_period{100};

    // The state starts empty and lives only in memory until `with_store`; HTTP(S) deliveries go
    // through a client with a 2 s connection and a 5 s total deadline that follows no redirect.
    // Throws ClientError when that client cannot be built.
    Sns(std::string account, std::shared_ptr<const clock::Clock> clock,
        std::shared_ptr<const ids::IdSource> ids);
    Sns(const Sns&) = delete;
    Sns& operator=(const Sns&) = delete;
    // Writes a last checkpoint when anything was logged since the previous one.
    ~Sns() = default;

    // Loads the document, replays the log onto it and starts the checkpoints; from then on every
    // change is durable in the log before `execute` returns. Before the object is shared. Throws
    // AwsError: the store's and log's errors, "Invalid SNS snapshot: ...".
    Sns& with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                    std::shared_ptr<clients::catalog::ChangeLog> log);
    // The queues of "sqs" deliveries and dead-letter queues. Before the object is shared.
    Sns& with_sqs(std::shared_ptr<invocation::MessageQueues> sqs);
    // The function interface of "lambda" deliveries. Before the object is shared.
    Sns& with_functions(std::shared_ptr<const invocation::FunctionInvocation> functions);
    // The client of "http" and "https" deliveries, replacing the built-in one. Before the object
    // is shared.
    Sns& with_http(std::shared_ptr<const clients::http::HttpClient> http);
    // The system's own names, through which the host names of HTTP(S) endpoints resolve (the
    // host's resolver is never asked); until then only address literals are reached. May come
    // after the object is shared.
    Sns& with_names(std::shared_ptr<const invocation::Resolver> names);
    // Where delivery attempts run, each worker until nothing is due or `pace` says the process
    // stops. Without it `deliver_pending` makes its attempts one by one on the calling thread.
    // Before the object is shared; the object must be owned by a std::shared_ptr.
    Sns& with_runner(std::shared_ptr<background::Background> runner,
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

    // Runs the operation `request` is the input of and returns the reply object. Throws
    // AwsError; a failure leaves the state as it was.
    nlohmann::json execute(std::string_view region, const Request& request);
    // Publish of `message` to the topic, as `execute` runs it.
    nlohmann::json publish(std::string_view region, std::string_view topic_arn,
                           std::string_view message) override;
    // GetTopicAttributes of the topic, as `execute` runs it.
    nlohmann::json topic_attributes(std::string_view region, std::string_view topic_arn) override;
    // The stored "Policy" of the topic `topic_arn` names in `region`; none when no such topic
    // exists there. Reads the live state without a copy of it.
    std::optional<std::string> topic_policy(std::string_view region, std::string_view topic_arn);

    // A copy of the live state (its records are shared, not copied).
    State state();

    // What the operations read of the service besides its state.
    const Context& context() const { return context_; }

  private:
    // Off the lock: the filter verdicts of a Publish or PublishBatch `request` for the filtered
    // subscriptions of its topic as they stand.
    Screening screen_publication(const Request& request);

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
    // Under `dispatch_`: the time to put a due `delivery` off to while its receiver is backed
    // off.
    std::optional<std::int64_t> held_back(const Delivery& delivery, std::int64_t now) const;
    // Under `dispatch_`: what the attempt told of its receiver; and that it is no longer in
    // flight.
    void heard(const Delivery& in_flight, bool unanswered, std::int64_t now);
    void landed(const Delivery& in_flight);
    bool record(const Delivery& in_flight, const std::optional<AwsError>& failure, bool unanswered);
    // Takes, attempts and records due deliveries until none is due or `rounds` are done;
    // answers how many were delivered.
    std::size_t work(std::size_t rounds, std::optional<Lane> lane);

    Context context_;
    std::shared_ptr<const clients::http::HttpClient> http_;
    std::shared_ptr<background::Background> runner_;
    std::shared_ptr<const loops::Pace> pace_;

    engine::LoggedState<Book> state_;
    // Subscriptions with an attempt in flight, the workers running in each lane, and the
    // receivers backed off (by receiver_of). A leaf lock, also taken under the engine's.
    std::mutex dispatch_;
    std::set<std::string> busy_;
    std::array<std::size_t, lane_count> workers_{};
    std::map<std::string, Receiver> receivers_;
};

}  // namespace quoravin::services::sns
