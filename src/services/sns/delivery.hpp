// The delivery of queued outbox entries: one attempt by the subscription's protocol (SQS queue,
// Lambda function, unsigned HTTP(S) POST), the dead-letter send of an entry whose retries are
// used up, and how an attempt's outcome is recorded. The pass that takes due entries and runs
// these attempts is Sns::deliver_pending. Pure functions here are safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/sns/records.hpp"

namespace quoravin::services::sns {

// Attempts in flight at once in each lane (records.hpp); at most one per subscription.
inline constexpr std::size_t delivery_workers = 16;
// How long a taken entry stays reserved while it is attempted.
inline constexpr std::int64_t delivery_reservation = 30'000;
// An entry is retried at most this long after it was queued (23 days).
inline constexpr std::int64_t delivery_lifetime = 1'987'200'000;
// The wait between attempts of an entry bound for its dead-letter queue.
inline constexpr std::int64_t dead_letter_delay = 60'000;
// The HTTP(S) client's deadlines.
inline constexpr std::chrono::milliseconds http_connect_timeout{2000};
inline constexpr std::chrono::milliseconds http_total_timeout{5000};
// How long a receiver that lets attempts time out is left alone: the longest wait, reached by
// doubling from the shortest.
inline constexpr std::int64_t receiver_backoff_first = 1000;
inline constexpr std::int64_t receiver_backoff_longest = 20'000;

// The failure of an HTTP(S) attempt whose receiver let a deadline pass: "HTTP delivery failed"
// as for any failure without an answer, told apart so that the pass backs the receiver off.
class Unanswered : public AwsError {
  public:
    Unanswered();
};

// The receiver of an HTTP(S) delivery: the scheme, host and port of its endpoint, shared by the
// subscriptions to one listener. Nothing for other protocols and for a dead-letter send.
std::optional<std::string> receiver_of(const Delivery& delivery);
// The wait, in milliseconds, before a receiver whose last `strikes` attempts in a row let a
// deadline pass is tried again: none after the first (the entry's own retry may go at once),
// then doubling from receiver_backoff_first up to receiver_backoff_longest.
std::int64_t receiver_backoff(unsigned strikes);

// The dead-letter queue ARN the entry's "RedrivePolicy" names, if it reads and names one.
std::optional<std::string> dlq(const Delivery& delivery);
// The "MessageAttributes" of a Lambda event: the envelope form, with "String.Array" and
// "Number…" types given as "String".
nlohmann::json lambda_attrs(const nlohmann::json& sqs_attrs);
// The region part of the entry's topic ARN.
std::string delivery_region(const Delivery& delivery);
// Whether the entry goes out as the bare message text.
bool raw_delivery(const Delivery& delivery);
// The text delivered: the bare message (raw) or the whole envelope as compact JSON.
std::string message_text(const Delivery& delivery);
// The Lambda event of an entry: one "aws:sns" record.
nlohmann::json lambda_event(const Delivery& delivery);
// The SendMessage input of a delivery to the subscribed queue, and of one to the dead-letter
// queue `target`. Throws the refusal of a raw delivery with more than ten attributes.
nlohmann::json queue_message(const Delivery& delivery);
nlohmann::json dead_letter_message(const Delivery& delivery, const std::string& target);

// A failed attempt is permanent when its status is below 500 and not 429.
bool permanent(const AwsError& failure);

// What the pass does with the entry after an attempt, `now` read after it.
struct Outcome {
    enum class Kind { delivered, retry, dead_letter, failed } kind;
    // The entry as it stays queued (retry, dead_letter); null when it leaves the outbox.
    DeliveryPtr entry;
    // The history entry to append, or null (dead_letter appends none).
    nlohmann::json history;
};
// `in_flight` is the entry as it was taken, `live` as it is queued now; `failure` is empty on
// success.
Outcome judge(const Delivery& in_flight, const Delivery& live,
              const std::optional<AwsError>& failure, std::int64_t now);

}  // namespace quoravin::services::sns
