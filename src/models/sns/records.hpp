// The SNS records: topics, subscriptions and outbox deliveries, each a shared immutable value, and
// `State`, every topic, subscription, queued delivery and history entry of all regions, with the
// index of each topic's subscriptions. Their JSON form is the "sns" catalog document and the
// change log's records. Values: a State is owned by the service's engine under its lock; records
// are shared freely between threads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/json/fields.hpp"

namespace quoravin::models::sns {

using Texts = std::map<std::string, std::string>;

struct Topic {
    std::string arn;
    Texts attrs;
    Texts tags;
    // The last sequence number handed to a message of a FIFO topic.
    std::uint64_t sequence = 0;
    // Deduplication ID → (time accepted, the reply it returned).
    std::map<std::string, std::pair<std::int64_t, nlohmann::json>> dedup;
};

struct Subscription {
    std::string arn;
    std::string topic;
    std::string protocol;
    std::string endpoint;
    Texts attrs;
    bool confirmed = false;
    std::string token;
    std::int64_t token_expires = 0;
};

struct Delivery {
    std::string id;
    // The subscription as it stood when the delivery was queued, with its governing policy.
    Subscription subscription;
    nlohmann::json envelope;
    nlohmann::json sqs_attrs;
    std::optional<std::string> group;
    std::optional<std::string> dedup;
    std::int64_t due = 0;
    std::int64_t created = 0;
    std::uint64_t attempts = 0;
    std::optional<std::string> last_error;
    bool dead_letter = false;
};

// Deliveries to HTTP(S) receivers are worked apart from the others, so that a receiver that is
// slow to answer never holds up a queue or a function. A subscription's protocol fixes its lane.
enum class Lane : std::size_t { direct = 0, http = 1 };
inline constexpr std::size_t lane_count = 2;
Lane lane_of(const Subscription& subscription);

using TopicPtr = std::shared_ptr<const Topic>;
using SubscriptionPtr = std::shared_ptr<const Subscription>;
using DeliveryPtr = std::shared_ptr<const Delivery>;
// History entries are shared, so that appending one to a copy of the history copies pointers.
using History = std::vector<std::shared_ptr<const nlohmann::json>>;
using HistoryPtr = std::shared_ptr<const History>;

// The history keeps this many of the newest entries.
inline constexpr std::size_t history_limit = 1000;

// Every topic, subscription, queued delivery and history entry of all regions. Topics and
// subscriptions are keyed by ARN; the outbox is kept in queue order by position, and indexed so
// that the delivery pass finds the next due delivery without walking it: a delivery is *ready*
// when it has no message group or is the first of its subscription and group still queued.
class State {
  public:
    State();

    const std::map<std::string, TopicPtr>& topics() const { return topics_; }
    const std::map<std::string, SubscriptionPtr>& subscriptions() const { return subscriptions_; }
    // Position → delivery, in the order the deliveries were queued.
    const std::map<std::uint64_t, DeliveryPtr>& outbox() const { return outbox_; }
    const History& history() const { return *history_; }
    const HistoryPtr& history_ptr() const { return history_; }

    const Topic* topic(const std::string& arn) const;
    const Subscription* subscription(const std::string& arn) const;
    // The ARNs of the subscriptions whose topic is `topic`, in ARN order.
    const std::set<std::string>& subscriptions_of(const std::string& topic) const;
    std::optional<std::uint64_t> position_of(const std::string& delivery_id) const;
    // The position after every delivery queued so far.
    std::uint64_t next_position() const { return next_position_; }
    // The positions of the deliveries queued for a subscription (by the ARN of their copy).
    const std::set<std::uint64_t>& deliveries_of(const std::string& subscription) const;
    // The ready delivery due first among the subscriptions of `lane` (of either lane when none
    // is given) not in `busy` whose due time is not later than `now`. Skips at most one entry
    // per busy subscription.
    std::optional<std::uint64_t> next_due(std::int64_t now, const std::set<std::string>& busy,
                                          std::optional<Lane> lane = std::nullopt) const;
    // How many subscriptions of `lane` not in `busy` have a ready delivery due by `now`,
    // counting up to `limit`.
    std::size_t due_subscriptions(std::int64_t now, const std::set<std::string>& busy,
                                  std::size_t limit, Lane lane) const;

    // The newest change log record that wrote the topic `arn` or one of its subscriptions since
    // the state was loaded; 0 when none has. Not part of the document.
    std::uint64_t logged_for(const std::string& arn) const;
    // Notes that the record `sequence` wrote the topic `arn` or one of its subscriptions; a topic
    // that is gone is forgotten.
    void note_logged(const std::string& arn, std::uint64_t sequence);

    // Each setter replaces the whole value of one key; a null value removes it.
    void set_topic(const std::string& arn, TopicPtr topic);
    void set_subscription(const std::string& arn, SubscriptionPtr subscription);
    void set_delivery(std::uint64_t position, DeliveryPtr delivery);
    void set_history(HistoryPtr history);

  private:
    using Chain = std::pair<std::string, std::string>;   // subscription ARN, message group
    using Due = std::pair<std::int64_t, std::uint64_t>;  // due time, position

    void add_ready(const Delivery& delivery, std::uint64_t position);
    void remove_ready(const Delivery& delivery, std::uint64_t position);
    void index(const Delivery& delivery, std::uint64_t position);
    void unindex(const Delivery& delivery, std::uint64_t position);

    std::map<std::string, TopicPtr> topics_;
    std::map<std::string, SubscriptionPtr> subscriptions_;
    std::map<std::uint64_t, DeliveryPtr> outbox_;
    HistoryPtr history_;
    std::map<std::string, std::set<std::string>> by_topic_;
    std::unordered_map<std::string, std::uint64_t> positions_;
    std::unordered_map<std::string, std::uint64_t> logged_;  // topic ARN → newest record
    std::uint64_t next_position_ = 1;
    // Subscription ARN → positions of its deliveries.
    std::unordered_map<std::string, std::set<std::uint64_t>> by_subscription_;
    // (subscription, group) → positions of the grouped deliveries; the first is ready.
    std::map<Chain, std::set<std::uint64_t>> chains_;
    // Subscription ARN → its ready deliveries by due time; and, per lane, each subscription by
    // the due time of its first ready delivery.
    std::unordered_map<std::string, std::set<Due>> ready_of_;
    std::array<std::set<std::pair<std::int64_t, std::string>>, lane_count> ready_;
};

// The JSON forms, members in byte order of their names.
nlohmann::json to_json(const Topic& topic);
nlohmann::json to_json(const Subscription& subscription);
nlohmann::json to_json(const Delivery& delivery);
// `to_json(delivery).dump()` appended to `out`, and its size, without building the JSON value:
// the outbox's values carry the large texts of their messages, and are written and measured
// under the state's lock.
void append_compact(std::string& out, const Delivery& delivery);
std::size_t compact_length(const Delivery& delivery);
nlohmann::json to_json(const State& state);
nlohmann::json to_json(const History& history);

// Readers of the JSON forms. They throw SnapshotError naming the first problem found.
using SnapshotError = models::json::RecordError;
TopicPtr topic_from_json(const nlohmann::json& value, const std::string& key);
SubscriptionPtr subscription_from_json(const nlohmann::json& value, const std::string& key);
DeliveryPtr delivery_from_json(const nlohmann::json& value, const std::string& where);
HistoryPtr history_from_json(const nlohmann::json& value);
State state_from_json(const nlohmann::json& value);

}  // namespace quoravin::models::sns
