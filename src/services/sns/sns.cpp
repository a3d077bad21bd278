/*
 * Runs the SNS operations against one logged state. An operation enters through execute, which
 * runs it inside a commit on state_ and hands back the reply once the commit has returned.
 * Publications take a step before that: their filter policies are tested on a read of the state,
 * and a commit that finds the verdicts out of date ends in Unscreened and sends the loop round
 * again. publish and topic_attributes build an input and go the same way, while state and
 * topic_policy read without a commit. The with_ methods attach collaborators and return the
 * object, so that calls can be chained.
 */
#include "services/sns/sns.hpp"

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "clients/http/http_client.hpp"
#include "models/aws/arn.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sns/delivery.hpp"
#include "services/sns/dispatch.hpp"
#include "services/sns/input.hpp"
#include "services/sns/publishing.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

// Screenings of one publication before a subscription changed meanwhile is tested under the
// lock: a bound, so that a stream of changes cannot hold the publication off.
constexpr std::size_t max_screenings = 3;

}  // namespace

// The clock is copied into context_ and moved into state_ later; this works because members are
// initialised in the order the class declares them, context_ before state_. Moving it in the first
// initialiser would leave state_ a null clock. The name space is the account followed by /sns,
// such as 000000000000/sns.
Sns::Sns(std::string account, std::shared_ptr<const clock::Clock> clock,
         std::shared_ptr<const ids::IdSource> ids)
    : context_(account, clock, std::move(ids)),
      http_(std::make_shared<clients::http::CurlHttpClient>(http_connect_timeout,
                                                            http_total_timeout)),
      state_(std::move(clock), Book(),
             {.display_name = "SNS",
              .name_space = account + "/sns",
              .document_frame = Book::document_frame}) {}

Sns& Sns::with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                     std::shared_ptr<clients::catalog::ChangeLog> log) {
    state_.start(std::move(store), std::move(log));
    return *this;
}

Sns& Sns::with_sqs(std::shared_ptr<invocation::MessageQueues> sqs) {
    context_.set_sqs(std::move(sqs));
    return *this;
}

Sns& Sns::with_functions(std::shared_ptr<const invocation::FunctionInvocation> functions) {
    context_.set_functions(std::move(functions));
    return *this;
}

Sns& Sns::with_http(std::shared_ptr<const clients::http::HttpClient> http) {
    http_ = std::move(http);
    return *this;
}

Sns& Sns::with_names(std::shared_ptr<const invocation::Resolver> names) {
    context_.set_names(std::move(names));
    return *this;
}

Sns& Sns::with_runner(std::shared_ptr<background::Background> runner,
                      std::shared_ptr<const loops::Pace> pace) {
    runner_ = std::move(runner);
    pace_ = std::move(pace);
    return *this;
}

State Sns::state() {
    return state_.read([](const State& state, const Book&) { return state; });
}

std::optional<std::string> Sns::topic_policy(std::string_view region, std::string_view topic_arn) {
    const auto parsed = models::aws::Arn::parse(topic_arn);
    if (!parsed || parsed->service != "sns" || parsed->region != region) return std::nullopt;
    // The policy text is copied into the result while the read lasts, so nothing handed back
    // points into the state.
    return state_.read([&](const State& state, const Book&) -> std::optional<std::string> {
        const auto* found = state.topic(std::string(topic_arn));
        if (found == nullptr) return std::nullopt;
        const auto policy = found->attrs.find("Policy");
        if (policy == found->attrs.end()) return std::nullopt;
        return policy->second;
    });
}

// Needs a Publish or a PublishBatch: with another input both pointers are null and one of them
// would be dereferenced. The subscription pointers gathered during the read share ownership of
// their records, so screen can test the policies after the read has ended.
Screening Sns::screen_publication(const Request& request) {
    std::vector<SubscriptionPtr> filtered;
    const auto* single = std::get_if<Publish>(&request);
    const auto* batch = std::get_if<PublishBatch>(&request);
    const auto& topic = single != nullptr ? single->topic_arn : batch->topic_arn;
    // A topic ARN that was refused in decoding looks nothing up; screen then gets an empty list.
    if (!topic.refusal()) {
        state_.read([&](const State& state, const Book&) {
            for (const auto& arn : state.subscriptions_of(topic.unchecked())) {
                const auto found = state.subscriptions().find(arn);
                if (found == state.subscriptions().end()) continue;
                const auto& subscription = found->second;
                if (subscription->confirmed && subscription->attrs.contains("FilterPolicy")) {
                    filtered.push_back(subscription);
                }
            }
        });
    }
    return screen(filtered, request);
}

json Sns::execute(std::string_view region, const Request& request) {
    const bool publishing = publication(request);
    using LoggedState = engine::LoggedState<Book>;
    // Deliveries waiting in the outbox fill the document; the sender may retry.
    static const LoggedState::Terms filling{
        .refusal = AwsError("Throttled", "SNS delivery outbox is full", 429)};
    static const LoggedState::Terms other{};
    // A publication tests the filter policies off the lock, on the subscriptions as they stand;
    // one that changed before the lock is taken is screened again.
    std::optional<Screening> screening;
    // With a bound of 3 the first and second screenings are strict (1 < 3, 2 < 3) and the third is
    // not (3 < 3 is false).
    std::size_t screenings = 0;
    for (;;) {
        if (publishing) {
            screening = screen_publication(request);
            // Past this, a subscription changed meanwhile is tested under the lock.
            screening->strict = ++screenings < max_screenings;
        }
        json reply;
        try {
            state_.commit(
                [&](Book&, Change& change, std::int64_t) {
                    reply =
                        run(context_, change, region, request, screening ? &*screening : nullptr);
                },
                engine::Settle::record_or_reads, publishing ? filling : other);
        } catch (const Unscreened&) {
            // The commit ended without a reply; the next round screens the subscriptions as they
            // are by then and starts with a new reply.
            continue;
        }
        return reply;
    }
}

json Sns::publish(std::string_view region, std::string_view topic_arn, std::string_view message) {
    static const auto no_attributes = std::make_shared<const json>(json::object());
    Publish input;
    input.topic_arn = std::string(topic_arn);
    input.message = std::string(message);
    input.message_attributes = MessageAttributeMap{no_attributes};
    // This input does not pass through decoding, so its size is filled in here: the bytes of the
    // message alone, as there are no attributes to count.
    input.size = std::uint64_t{message.size()};
    return execute(region, input);
}

json Sns::topic_attributes(std::string_view region, std::string_view topic_arn) {
    return execute(region, GetTopicAttributes{std::string(topic_arn)});
}

}  // namespace quoravin::services::sns
