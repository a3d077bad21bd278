#include "services/sns/subscriptions.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>
#include <chrono>
#include <vector>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/query.hpp"
#include "services/ids/id_source.hpp"
#include "services/sns/attributes.hpp"
#include "services/sns/context.hpp"
#include "services/sns/endpoints.hpp"
#include "services/sns/input.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

constexpr std::int64_t confirmation_lifetime = 172800000;  // 48 hours in milliseconds

bool fifo_topic(const Topic& topic) {
    const auto found = topic.attrs.find("FifoTopic");
    return found != topic.attrs.end() && found->second == "true";
}

bool http_protocol(std::string_view protocol) { return protocol == "http" || protocol == "https"; }

// Checks the protocol and endpoint against the topic and the attached adapters.
void check_endpoint(const Context& context, std::string_view region, const Topic& topic,
                    const std::string& protocol, const std::string& endpoint,
                    const TextMap& attributes) {
    if (protocol == "sqs") {
        context.scope(region, endpoint, "sqs");
        if (context.sqs() == nullptr) throw invalid("SQS delivery adapter is unavailable");
        if (endpoint.ends_with(".fifo") && !fifo_topic(topic)) {
            throw invalid("FIFO queues require a FIFO topic");
        }
    } else if (protocol == "lambda") {
        context.scope(region, endpoint, "lambda");
        if (context.functions() == nullptr) throw invalid("Lambda delivery adapter is unavailable");
        if (fifo_topic(topic)) throw invalid("FIFO topics support SQS subscriptions only");
    } else if (http_protocol(protocol)) {
        if (fifo_topic(topic)) throw invalid("FIFO topics support SQS subscriptions only");
        if (!http_endpoint(protocol, endpoint)) throw invalid("Invalid HTTP endpoint");
        if (endpoint_reach(endpoint, context.names().get()).kind != Reach::Kind::reached) {
            throw invalid(std::string(off_host_endpoint));
        }
        // Read before the map's own faults are raised.
        const auto& given = attributes.unchecked();
        const auto opted = given.find("LocalUnsignedDelivery");
        if (opted == given.end() || opted->second != "true") {
            throw AwsError("NotImplemented",
                           "Signed HTTP envelopes are unavailable; local receivers may opt in "
                           "with Attributes.LocalUnsignedDelivery=true",
                           400);
        }
    } else {
        throw AwsError("NotImplemented",
                       "Email, SMS and mobile provider delivery are not implemented", 400);
    }
}

// Gives the pending subscription a fresh token and queues its confirmation message.
void queue_confirmation(const Context& context, Change& change, const Topic& topic,
                        Subscription& subscription) {
    const auto now = context.now();
    subscription.token = context.ids().uuid();
    subscription.token_expires = now + confirmation_lifetime;
    const auto instant = models::date_time::Instant(std::chrono::milliseconds(now));
    auto delivery = std::make_shared<Delivery>();
    delivery->envelope = json{
        {"Type", "SubscriptionConfirmation"},
        {"MessageId", context.ids().uuid()},
        {"Token", subscription.token},
        {"TopicArn", topic.arn},
        {"Message",
         "Confirm this local unsigned subscription using ConfirmSubscription with TopicArn and "
         "Token."},
        {"Timestamp", models::date_time::rfc3339(instant, models::date_time::Zone::Numeric)},
        {"LocalUnsignedDelivery", true},
        // In the canonical order and form of a signed query (parameters by name, only what
        // RFC 3986 reserves encoded), so that a signer which takes the query as written, such
        // as curl's, signs what the server verifies.
        {"SubscribeURL",
         "/?Action=ConfirmSubscription&Token=" + subscription.token + "&TopicArn=" +
             models::query::percent_encode(topic.arn, models::query::unreserved_marks)}};
    delivery->id = context.ids().uuid();
    delivery->subscription = effective_subscription(topic.attrs, subscription);
    delivery->sqs_attrs = json::object();
    delivery->due = now;
    delivery->created = now;
    change.put_delivery(std::move(delivery));
}

// The reply of Subscribe for a subscription.
json subscribed(const Subscription& subscription, const Subscribe& input) {
    if (subscription.confirmed || *input.return_subscription_arn)
        return json{{"SubscriptionArn", subscription.arn}};
    return json{{"SubscriptionArn", "pending confirmation"}};
}

}  // namespace

bool http_endpoint(std::string_view protocol, std::string_view endpoint) {
    const auto url = boost::urls::parse_absolute_uri(endpoint);
    if (!url) return false;
    std::string scheme(url->scheme());
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == protocol && url->has_authority() && !url->encoded_host().empty() &&
           !url->has_userinfo() && !url->has_fragment();
}

json subscribe(const Context& context, Change& change, std::string_view region,
               const Subscribe& input) {
    const auto& topic = context.topic(change.state(), region, *input.topic_arn);
    const auto& protocol = *input.protocol;
    const auto& endpoint = *input.endpoint;
    check_endpoint(context, region, topic, protocol, endpoint, input.attributes);

    for (const auto& arn : change.state().subscriptions_of(topic.arn)) {
        const auto* existing = change.state().subscription(arn);
        if (existing->protocol != protocol || existing->endpoint != endpoint) continue;
        auto reply = subscribed(*existing, input);
        if (!existing->confirmed) {
            // A lost or expired confirmation would otherwise leave it unconfirmable for ever.
            auto renewed = std::make_shared<Subscription>(*existing);
            queue_confirmation(context, change, topic, *renewed);
            // A copy of the key: the index entry it refers to goes away while it is replaced.
            const std::string key = arn;
            change.set_subscription(key, std::move(renewed));
        }
        return reply;
    }

    auto subscription = std::make_shared<Subscription>();
    subscription->arn = topic.arn + ":" + context.ids().uuid();
    subscription->topic = topic.arn;
    subscription->protocol = protocol;
    subscription->endpoint = endpoint;
    subscription->attrs = {{"RawMessageDelivery", "false"},
                           {"FilterPolicyScope", "MessageAttributes"}};
    subscription->confirmed = !http_protocol(protocol);
    const auto& given = *input.attributes;
    if (const auto scope = given.find("FilterPolicyScope"); scope != given.end()) {
        sub_attr(context, region, *subscription, scope->first, scope->second);
    }
    for (const auto& [name, value] : given) {
        if (name != "FilterPolicyScope") sub_attr(context, region, *subscription, name, value);
    }
    auto reply = subscribed(*subscription, input);
    if (subscription->confirmed) {
        subscription->token = context.ids().uuid();
        subscription->token_expires = context.now() + confirmation_lifetime;
    } else {
        queue_confirmation(context, change, topic, *subscription);
    }
    const auto arn = subscription->arn;
    change.set_subscription(arn, std::move(subscription));
    return reply;
}

json confirm_subscription(const Context& context, Change& change, std::string_view region,
                          const ConfirmSubscription& input) {
    const auto& topic = context.topic(change.state(), region, *input.topic_arn);
    const auto& token = *input.token;
    const auto now = context.now();
    const Subscription* chosen = nullptr;
    for (const auto& arn : change.state().subscriptions_of(topic.arn)) {
        const auto* candidate = change.state().subscription(arn);
        if (candidate->token == token && candidate->token_expires >= now) {
            chosen = candidate;
            break;
        }
    }
    if (chosen == nullptr) throw invalid("Invalid or expired confirmation token");
    auto confirmed = std::make_shared<Subscription>(*chosen);
    confirmed->confirmed = true;
    if (const auto& authenticate = *input.authenticate_on_unsubscribe) {
        boolean(*authenticate);
        confirmed->attrs["ConfirmationWasAuthenticated"] = *authenticate;
    }
    const auto arn = confirmed->arn;
    change.set_subscription(arn, std::move(confirmed));
    return json{{"SubscriptionArn", arn}};
}

json unsubscribe(const Context& context, Change& change, std::string_view region,
                 const Unsubscribe& input) {
    const auto& arn = *input.subscription_arn;
    context.scope(region, arn, "sns");
    if (change.state().subscription(arn) == nullptr) return json::object();
    change.set_subscription(arn, nullptr);
    std::vector<std::string> queued;
    for (const auto position : change.state().deliveries_of(arn)) {
        queued.push_back(change.state().outbox().at(position)->id);
    }
    for (const auto& id : queued) change.remove_delivery(id);
    return json::object();
}

json set_subscription_attributes(const Context& context, Change& change, std::string_view region,
                                 const SetSubscriptionAttributes& input) {
    const auto& stored = context.sub(change.state(), region, *input.subscription_arn);
    const auto& name = *input.attribute_name;
    const auto& value = *input.attribute_value;
    auto subscription = std::make_shared<Subscription>(stored);
    sub_attr(context, region, *subscription, name, value);
    if (subscription->attrs != stored.attrs) {
        const auto arn = subscription->arn;
        change.set_subscription(arn, std::move(subscription));
    }
    return json::object();
}

}  // namespace quoravin::services::sns
