// The delivery pass of Sns: taking due outbox entries, attempting them outside the state
// lock, and recording each outcome, every step a commit durable before the next; HTTP(S)
// receivers that let attempts time out are backed off.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/client_error.hpp"
#include "clients/http/http_client.hpp"
#include "models/error.hpp"
#include "services/background/background.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/invocation/message_queues.hpp"
#include "services/loops/pace.hpp"
#include "services/sns/delivery.hpp"
#include "services/sns/endpoints.hpp"
#include "services/sns/sns.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

// Attempts one worker (or one pass without a runner) makes before it makes room for others.
constexpr std::size_t pass_rounds = 100;

using Terms = engine::LoggedState<Book>::Terms;

// Status 500 is not permanent by the rule in permanent, so a missing adapter counts as a failure
// that may pass.
AwsError sqs_unavailable() { return AwsError("InternalFailure", "SQS adapter unavailable", 500); }

}  // namespace

// Counts the whole outbox, so entries waiting for a retry or reserved by a running attempt are
// included along with those due now.
std::size_t Sns::pending_deliveries() {
    return state_.read([](const State& state, const Book&) { return state.outbox().size(); });
}

// Gives the time until which the entry must wait, or nothing when it may go now. It reads
// receivers_, so the caller must hold dispatch_, as take does. SQS, Lambda and dead-letter entries
// have no receiver and are not held back here.
std::optional<std::int64_t> Sns::held_back(const Delivery& delivery, std::int64_t now) const {
    const auto receiver = receiver_of(delivery);
    if (!receiver) return std::nullopt;
    const auto found = receivers_.find(*receiver);
    if (found == receivers_.end()) return std::nullopt;
    // One attempt at a time: the probe ends within the client's deadline.
    if (found->second.probe) return now + http_total_timeout.count();
    // The first timeout sets until to the current time, so this test lets the next entry through
    // at once, and that entry becomes the probe.
    if (now < found->second.until) return found->second.until;
    return std::nullopt;
}

// Updates the receiver's backoff from one finished attempt; the caller holds dispatch_. It must
// run before landed, which clears the probe mark that decides here whether a timeout counts.
void Sns::heard(const Delivery& in_flight, bool unanswered, std::int64_t now) {
    const auto receiver = receiver_of(in_flight);
    if (!receiver) return;
    const auto found = receivers_.find(*receiver);
    if (!unanswered) {
        // Whatever the outcome, an attempt that did not time out ends the backoff, even one that
        // failed or was not the probe.
        if (found != receivers_.end()) receivers_.erase(found);
        return;
    }
    if (found == receivers_.end()) {
        // The first strike adds no wait. The record's presence is what matters: from now on take
        // marks a probe for this receiver and lets one attempt out at a time.
        receivers_[*receiver] = Receiver{1, now + receiver_backoff(1), std::nullopt};
        return;
    }
    // Attempts that set out before the receiver was known to time out count once, all together.
    auto& known = found->second;
    // Say three subscriptions share a listener and all three attempts time out. The first creates
    // the record with one strike; the other two find no probe of their own id and leave it at one.
    if (known.probe != in_flight.id) return;
    known.probe.reset();
    ++known.strikes;
    // With strikes at 2 the wait is 1000 ms, at 3 it is 2000 ms, and so on by doubling up to
    // 20,000 ms.
    known.until = now + receiver_backoff(known.strikes);
}

// Undoes what take marked for this entry, with dispatch_ held by the caller. It adds no strike, so
// it also serves when the taking itself failed and no attempt was made.
void Sns::landed(const Delivery& in_flight) {
    busy_.erase(in_flight.subscription.arn);
    const auto receiver = receiver_of(in_flight);
    if (!receiver) return;
    const auto found = receivers_.find(*receiver);
    // The id is compared because heard may already have cleared this probe and another worker may
    // have set its own since; that one must stay.
    if (found != receivers_.end() && found->second.probe == in_flight.id) {
        found->second.probe.reset();
    }
}

// Reserves the next due entry by committing a changed copy of it, and returns that copy, or null
// when nothing is due. An entry whose receiver is backed off is only moved to a later time, and
// the loop looks for another. The caller must pass a returned entry to record, which frees its
// subscription.
DeliveryPtr Sns::take(std::optional<Lane> lane) {
    for (;;) {
        DeliveryPtr taken;
        bool put_off = false;
        bool reserved = false;
        // Never refused for its size, as no step of the pass is: each moves or removes a
        // delivery the document already holds. The subscription is busy, and its receiver
        // probed, from the moment the taking is staged: no other worker takes it meanwhile.
        const Terms terms{.unlimited = true, .staged = [&](Book&) {
                              // An entry put off is not being attempted, so neither its
                              // subscription nor its receiver may be marked.
                              if (put_off) return;
                              std::lock_guard lock(dispatch_);
                              busy_.insert(taken->subscription.arn);
                              if (const auto receiver = receiver_of(*taken)) {
                                  const auto found = receivers_.find(*receiver);
                                  // Only a receiver with a timeout on record gets a probe; for
                                  // others, attempts of several subscriptions may run side by
                                  // side.
                                  if (found != receivers_.end()) found->second.probe = taken->id;
                              }
                              reserved = true;
                          }};
        try {
            state_.commit(
                [&](Book&, Change& change, std::int64_t now) {
                    // Both results are cleared first, so that nothing is left over from an earlier
                    // turn of the loop or run of this function.
                    taken = nullptr;
                    put_off = false;
                    change.set_routine();
                    const auto& state = change.state();
                    std::lock_guard lock(dispatch_);
                    const auto position = state.next_due(now, busy_, lane);
                    if (!position) return;
                    const auto& queued = *state.outbox().at(*position);
                    // The change is made on a copy, and the queued entry stays as it is until the
                    // commit replaces it.
                    auto entry = std::make_shared<Delivery>(queued);
                    if (const auto until = held_back(queued, now)) {
                        // Its receiver is backed off: the entry waits in the outbox, not in a
                        // worker, and keeps its attempts.
                        entry->due = *until;
                        put_off = true;
                    } else {
                        // Should the process end during the attempt, the entry comes due again 30
                        // seconds after it was taken.
                        entry->due = now + delivery_reservation;
                        // The attempt is counted before it is made, so one cut short still uses up
                        // a try and the retry schedule sees the right number.
                        entry->attempts += 1;
                    }
                    taken = entry;
                    change.put_delivery(std::move(entry));
                },
                engine::Settle::record, terms);
        } catch (...) {
            // Without the flag, a failure before the marks were set could reach landed with no
            // entry at all. With it, a failed commit frees the subscription and the probe it had
            // marked.
            if (reserved) {
                std::lock_guard lock(dispatch_);
                landed(*taken);
            }
            throw;
        }
        if (!taken) return nullptr;
        // The new due time lies after now, so the same entry does not come straight back.
        if (put_off) continue;
        return taken;
    }
}

// Feeds the outcome to the receiver's backoff, then commits what judge decides for the entry.
// Returns whether the message was delivered.
bool Sns::record(const Delivery& in_flight, const std::optional<AwsError>& failure,
                 bool unanswered) {
    struct Release {
        Sns& service;
        const Delivery& in_flight;
        // Runs after the commit, or when it throws. Freed any earlier, the subscription could have
        // another entry taken before this outcome is stored.
        ~Release() {
            std::lock_guard lock(service.dispatch_);
            service.landed(in_flight);
        }
    } release{*this, in_flight};
    {
        // This lock ends before the commit starts. Elsewhere dispatch_ is taken inside state_
        // calls, so holding it across one here would reverse the order and could deadlock.
        std::lock_guard lock(dispatch_);
        heard(in_flight, unanswered, context_.now());
    }
    static const Terms unlimited{.unlimited = true};
    bool delivered = false;
    state_.commit(
        [&](Book&, Change& change, std::int64_t now) {
            delivered = false;
            change.set_routine();
            const auto& state = change.state();
            const auto position = state.position_of(in_flight.id);
            // Removed meanwhile (Unsubscribe, DeleteTopic): the outcome is dropped.
            if (!position) return;
            // The entry is looked up again by id because it may have changed or moved while the
            // attempt ran without the state lock; judge gets both forms.
            auto outcome = judge(in_flight, *state.outbox().at(*position), failure, now);
            delivered = outcome.kind == Outcome::Kind::delivered;
            if (outcome.entry) {
                change.put_delivery(std::move(outcome.entry));
            } else {
                change.remove_delivery(in_flight.id);
            }
            if (!outcome.history.is_null()) change.append_history(std::move(outcome.history));
        },
        engine::Settle::record, unlimited);
    return delivered;
}

// Takes, attempts and records one entry per round until the rounds are used up, nothing is due or
// the server is stopping. Failures of an attempt become part of its outcome; failures to commit
// leave this method.
std::size_t Sns::work(std::size_t rounds, std::optional<Lane> lane) {
    std::size_t delivered = 0;
    for (std::size_t round = 0; round < rounds; ++round) {
        // Asked before an entry is taken, since one taken and then dropped would have to wait out
        // its reservation.
        if (pace_ && pace_->stopping()) break;
        const auto taken = take(lane);
        if (!taken) break;
        const auto region = delivery_region(*taken);
        std::optional<AwsError> failure;
        bool unanswered = false;
        try {
            if (taken->dead_letter) {
                deliver_dlq(region, *taken);
            } else {
                deliver(region, *taken);
            }
        } catch (const Unanswered& error) {
            // Unanswered derives from AwsError, so its handler must come first. The assignment
            // keeps only the AwsError part, which is why the timeout travels in a flag of its own.
            failure = error;
            unanswered = true;
        } catch (const AwsError& error) {
            failure = error;
        } catch (const clients::ClientError& error) {
            failure = error.to_aws_error();
        } catch (const std::exception& error) {
            // An exception that escaped here would skip record and leave the subscription in
            // busy_, where later takes pass it over.
            failure =
                AwsError::internal(std::string("SNS delivery attempt failed: ") + error.what());
        }
        if (record(*taken, failure, unanswered)) ++delivered;
    }
    return delivered;
}

// Without a runner, works through the outbox on the calling thread and returns the number
// delivered. With one, it starts workers for each lane and returns 0, as their attempts end later.
std::size_t Sns::deliver_pending() {
    if (!runner_) return work(pass_rounds, std::nullopt);
    for (std::size_t index = 0; index < lane_count; ++index) {
        const auto lane = static_cast<Lane>(index);
        std::size_t start = 0;
        state_.read([&](const State& state, const Book&) {
            std::lock_guard lock(dispatch_);
            auto& running = workers_[index];
            // Besides capping the lane, this keeps the unsigned subtraction below from wrapping.
            if (running >= delivery_workers) return;
            start =
                state.due_subscriptions(context_.now(), busy_, delivery_workers - running, lane);
            // The slots are claimed under the lock, before the jobs are submitted, so a second
            // call at the same time counts them too. With 14 running, at most 2 more start.
            running += start;
        });
        for (std::size_t i = 0; i < start; ++i) {
            // The job holds a shared pointer to the service, which must therefore be owned by one,
            // and keeps it alive until the worker ends.
            runner_->submit([self = shared_from_this(), lane] {
                struct Done {
                    Sns& service;
                    Lane lane;
                    // Gives the slot back however the job ends; a slot kept would lower the lane's
                    // limit for good.
                    ~Done() {
                        std::lock_guard lock(service.dispatch_);
                        --service.workers_[static_cast<std::size_t>(lane)];
                    }
                } done{*self, lane};
                try {
                    self->work(pass_rounds, lane);
                } catch (const AwsError& error) {
                    spdlog::error("SNS delivery persistence failed: {}", error.to_string());
                }
            });
        }
    }
    return 0;
}

// Failures of the pass are logged and go no further, so they do not end the caller's loop.
void Sns::delivery_round() {
    if (pending_deliveries() == 0) return;
    try {
        deliver_pending();
    } catch (const AwsError& error) {
        spdlog::error("SNS delivery persistence failed: {}", error.to_string());
    } catch (const std::exception& error) {
        spdlog::error("SNS delivery persistence failed: {}", error.what());
    }
}

// Makes one attempt and returns normally only on success. The status of a thrown error decides the
// entry's fate: below 500 and not 429 is permanent, the rest may be retried.
void Sns::deliver(std::string_view region, const Delivery& delivery) const {
    const auto& subscription = delivery.subscription;
    const auto& protocol = subscription.protocol;
    if (protocol == "sqs") {
        if (!context_.sqs()) throw sqs_unavailable();
        context_.sqs()->send(region, subscription.endpoint, queue_message(delivery));
        return;
    }
    if (protocol == "lambda") {
        const auto event = lambda_event(delivery);
        if (!context_.functions())
            throw AwsError("InternalFailure", "Lambda adapter unavailable", 500);
        context_.functions()->invoke_async(region, subscription.endpoint, event);
        return;
    }
    if (protocol == "http" || protocol == "https") {
        // A member that is missing or not a string gives an empty header value instead of an
        // exception.
        const auto text = [&](const char* name) {
            const auto found = delivery.envelope.find(name);
            return found != delivery.envelope.end() && found->is_string()
                       ? found->get<std::string>()
                       : std::string();
        };
        clients::http::Headers headers{{"content-type", "text/plain; charset=UTF-8"},
                                       {"x-amz-sns-message-type", text("Type")},
                                       {"x-amz-sns-message-id", text("MessageId")},
                                       {"x-amz-sns-topic-arn", subscription.topic},
                                       {"x-amz-sns-subscription-arn", subscription.arn},
                                       {"x-quoravin-unsigned-sns", "true"}};
        if (raw_delivery(delivery)) headers.emplace_back("x-amz-sns-rawdelivery", "true");
        // Checked before every attempt: a subscription stored earlier, or a name whose records
        // changed since Subscribe, may point off this host.
        auto reach = endpoint_reach(subscription.endpoint, context_.names().get());
        if (reach.kind != Reach::Kind::reached) {
            spdlog::warn("SNS HTTP delivery to {} refused: {}", subscription.arn, reach.detail);
            if (reach.kind == Reach::Kind::off_host) {
                // Status 400 makes this permanent: the entry is not retried against an address off
                // this host.
                throw AwsError("InvalidParameter", std::string(off_host_endpoint), 400);
            }
            // A name may not resolve yet, as while the server starts: tried again by the policy.
            throw AwsError("InternalFailure", "HTTP delivery failed", 500);
        }
        unsigned status = 0;
        try {
            status = http_->post(subscription.endpoint, headers, message_text(delivery),
                                 reach.addresses);
        } catch (const clients::http::HttpTimeout& error) {
            spdlog::debug("SNS HTTP delivery to {} got no answer: {}", subscription.arn,
                          error.what());
            // For the entry this is the same 500 as other failures without an answer; for the
            // receiver it is a strike.
            throw Unanswered();
        } catch (const clients::ClientError& error) {
            spdlog::debug("SNS HTTP delivery to {} failed: {}", subscription.arn, error.what());
            throw AwsError("InternalFailure", "HTTP delivery failed", 500);
        }
        if (status >= 200 && status <= 299) return;
        const auto phrase = clients::http::reason_phrase(status);
        // The receiver's own status is passed on, so a 404 or a 301 ends the retries, while a 429
        // or a 503 leaves them open.
        throw AwsError("DeliveryFailure",
                       phrase.empty() ? fmt::format("HTTP receiver returned {}", status)
                                      : fmt::format("HTTP receiver returned {} {}", status, phrase),
                       static_cast<std::uint16_t>(status));
    }
    throw AwsError("InvalidParameter", "Unsupported delivery protocol", 400);
}

// Sends to the queue named in the entry's own redrive policy, read afresh at each attempt. The
// region is that of the topic, as work passes it.
void Sns::deliver_dlq(std::string_view region, const Delivery& delivery) const {
    const auto target = dlq(delivery);
    if (!target) throw AwsError("InvalidParameter", "Missing dead-letter target", 400);
    auto input = dead_letter_message(delivery, *target);
    if (!context_.sqs()) throw sqs_unavailable();
    context_.sqs()->send(region, *target, input);
}

}  // namespace quoravin::services::sns
