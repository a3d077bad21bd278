#include "services/sns/delivery.hpp"

#include <algorithm>

#include "models/json/reader.hpp"
#include "models/url/url.hpp"
#include "services/sns/delivery_policy.hpp"
#include "services/sns/publishing.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

// Raw SQS deliveries carry at most this many message attributes.
constexpr std::size_t raw_attribute_limit = 10;

const json& member_or_null(const json& object, const char* name) {
    static const json null;
    if (!object.is_object()) return null;
    const auto found = object.find(name);
    return found == object.end() ? null : *found;
}

std::string failure_text(const AwsError& failure) { return failure.code + ": " + failure.message; }

json history_entry(const Delivery& in_flight, const char* status) {
    return json{{"MessageId", member_or_null(in_flight.envelope, "MessageId")},
                {"SubscriptionArn", in_flight.subscription.arn},
                {"Status", status},
                {"Attempts", in_flight.attempts}};
}

}  // namespace

Unanswered::Unanswered() : AwsError("InternalFailure", "HTTP delivery failed", 500) {}

std::optional<std::string> receiver_of(const Delivery& delivery) {
    if (delivery.dead_letter || lane_of(delivery.subscription) != Lane::http) return std::nullopt;
    const auto& endpoint = delivery.subscription.endpoint;
    const auto url = models::url::parse(endpoint);
    if (!url || !url->host) return endpoint;
    return url->scheme + "://" + *url->host +
           (url->port ? ":" + std::to_string(*url->port) : std::string());
}

std::int64_t receiver_backoff(unsigned strikes) {
    if (strikes <= 1) return 0;
    std::int64_t wait = receiver_backoff_first;
    for (unsigned strike = 2; strike < strikes && wait < receiver_backoff_longest; ++strike) {
        wait *= 2;
    }
    return std::min(wait, receiver_backoff_longest);
}

std::optional<std::string> dlq(const Delivery& delivery) {
    const auto found = delivery.subscription.attrs.find("RedrivePolicy");
    if (found == delivery.subscription.attrs.end()) return std::nullopt;
    try {
        const auto policy = models::json::parse(found->second);
        const auto& target = member_or_null(policy, "deadLetterTargetArn");
        if (target.is_string()) return target.get<std::string>();
    } catch (const std::exception&) {
        // Not JSON: no target.
    }
    return std::nullopt;
}

json lambda_attrs(const json& sqs_attrs) {
    auto attributes = sqs_attrs.is_object() ? envelope_attrs(sqs_attrs) : json::object();
    for (auto& [name, attribute] : attributes.items()) {
        const auto& type = attribute["Type"];
        if (type.is_string() &&
            (type == "String.Array" || type.get_ref<const std::string&>().starts_with("Number"))) {
            attribute["Type"] = "String";
        }
    }
    return attributes;
}

std::string delivery_region(const Delivery& delivery) {
    const auto& topic = delivery.subscription.topic;
    std::size_t start = 0;
    for (int field = 0; field < 3; ++field) {
        const auto colon = topic.find(':', start);
        if (colon == std::string::npos) return "";
        start = colon + 1;
    }
    return topic.substr(start, topic.find(':', start) - start);
}

bool raw_delivery(const Delivery& delivery) {
    const auto found = delivery.subscription.attrs.find("RawMessageDelivery");
    return found != delivery.subscription.attrs.end() && found->second == "true" &&
           member_or_null(delivery.envelope, "Type") == "Notification";
}

std::string message_text(const Delivery& delivery) {
    if (raw_delivery(delivery)) {
        const auto& message = member_or_null(delivery.envelope, "Message");
        if (message.is_string()) return message.get<std::string>();
    }
    return delivery.envelope.dump();
}

json lambda_event(const Delivery& delivery) {
    auto sns = delivery.envelope;
    sns["MessageAttributes"] = lambda_attrs(delivery.sqs_attrs);
    return json{{"Records", json::array({json{{"EventSource", "aws:sns"},
                                              {"EventVersion", "1.0"},
                                              {"EventSubscriptionArn", delivery.subscription.arn},
                                              {"Sns", std::move(sns)}}})}};
}

json queue_message(const Delivery& delivery) {
    const bool raw = raw_delivery(delivery);
    if (raw && delivery.sqs_attrs.is_object() && delivery.sqs_attrs.size() > raw_attribute_limit) {
        throw AwsError("InvalidParameter",
                       "Raw SQS delivery supports at most ten message attributes", 400);
    }
    json input{{"MessageBody", message_text(delivery)}};
    if (raw) input["MessageAttributes"] = delivery.sqs_attrs;
    if (delivery.group) input["MessageGroupId"] = *delivery.group;
    if (delivery.subscription.endpoint.ends_with(".fifo") && delivery.dedup) {
        input["MessageDeduplicationId"] = *delivery.dedup;
    }
    return input;
}

json dead_letter_message(const Delivery& delivery, const std::string& target) {
    json input{{"MessageBody", delivery.envelope.dump()}};
    if (target.ends_with(".fifo")) {
        input["MessageGroupId"] = delivery.group.value_or("sns-dlq");
        input["MessageDeduplicationId"] = member_or_null(delivery.envelope, "MessageId");
    }
    return input;
}

bool permanent(const AwsError& failure) { return failure.status < 500 && failure.status != 429; }

Outcome judge(const Delivery& in_flight, const Delivery& live,
              const std::optional<AwsError>& failure, std::int64_t now) {
    if (!failure) {
        auto history =
            history_entry(in_flight, in_flight.dead_letter ? "DeadLettered" : "Delivered");
        history["LastError"] = in_flight.last_error ? json(*in_flight.last_error) : json(nullptr);
        return {Outcome::Kind::delivered, nullptr, std::move(history)};
    }
    const auto text = failure_text(*failure);
    // A dead-lettered entry is given up like any other once its lifetime has passed, instead of
    // being tried for ever.
    const bool alive = now - live.created <= delivery_lifetime;
    const auto schedule = retry(in_flight);
    const bool again = alive && (in_flight.dead_letter ||
                                 (!permanent(*failure) && in_flight.attempts < schedule.limit));
    if (again) {
        auto entry = std::make_shared<Delivery>(live);
        entry->last_error = text;
        entry->due = in_flight.dead_letter
                         ? now + dead_letter_delay
                         : now + static_cast<std::int64_t>(std::min<std::uint64_t>(
                                     schedule.delay, delivery_lifetime / 1000)) *
                                     1000;
        auto history = history_entry(in_flight, "Retrying");
        history["Error"] = text;
        history["NextAttempt"] = entry->due;
        return {Outcome::Kind::retry, std::move(entry), std::move(history)};
    }
    if (!in_flight.dead_letter && dlq(in_flight)) {
        auto entry = std::make_shared<Delivery>(live);
        entry->dead_letter = true;
        entry->due = now;
        entry->attempts = 0;
        entry->last_error = text;
        return {Outcome::Kind::dead_letter, std::move(entry), nullptr};
    }
    auto history = history_entry(in_flight, "Failed");
    history["Error"] = text;
    return {Outcome::Kind::failed, nullptr, std::move(history)};
}

}  // namespace quoravin::services::sns
