// The dispatch of the operations, the topic and tag operations and the PublishBatch frame.
#include <algorithm>
#include <array>
#include <set>
#include <type_traits>
#include <variant>

#include "models/error.hpp"
#include "models/sns/arns.hpp"
#include "services/sns/attributes.hpp"
#include "services/sns/context.hpp"
#include "services/sns/dispatch.hpp"
#include "services/sns/input.hpp"
#include "services/sns/permissions.hpp"
#include "services/sns/publishing.hpp"
#include "services/sns/subscriptions.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

bool topic_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool fifo_name(std::string_view name) { return name.size() >= 5 && name.ends_with(".fifo"); }

json create_topic(const Context& context, Change& change, std::string_view region,
                  const CreateTopic& input) {
    const auto& name = *input.name;
    const auto base =
        std::string_view(name).substr(0, fifo_name(name) ? name.size() - 5 : name.size());
    if (name.size() > 256 || base.empty() ||
        !std::all_of(base.begin(), base.end(), topic_character)) {
        throw invalid("Invalid topic name");
    }
    const auto arn = models::sns::topic_arn(region, context.account(), name);
    const auto& given = *input.attributes;
    const auto flag = given.find("FifoTopic");
    const bool fifo = flag != given.end() && flag->second == "true";
    if (fifo != fifo_name(name)) {
        throw invalid("FIFO topic names must end in .fifo and set FifoTopic=true");
    }
    if (const auto* existing = change.state().topic(arn)) {
        for (const auto& [attribute, value] : given) {
            const auto found = existing->attrs.find(attribute);
            if (found == existing->attrs.end() || found->second != value) {
                throw invalid("Topic already exists with different attributes");
            }
        }
        return json{{"TopicArn", arn}};
    }
    auto topic = std::make_shared<Topic>();
    topic->arn = arn;
    topic->attrs["FifoTopic"] = fifo ? "true" : "false";
    if (fifo) {
        topic->attrs["ContentBasedDeduplication"] = "false";
        topic->attrs["FifoThroughputScope"] = "Topic";
    }
    topic->attrs["Policy"] = default_policy(arn, context.account());
    for (const auto& [attribute, value] : given) {
        topic_attr(*topic, attribute, value, true);
    }
    topic->tags = *input.tags;
    change.set_topic(arn, std::move(topic));
    return json{{"TopicArn", arn}};
}

json delete_topic(const Context& context, Change& change, std::string_view region,
                  const DeleteTopic& input) {
    const auto& arn = *input.topic_arn;
    context.scope(region, arn, "sns");
    const auto& state = change.state();
    if (state.topic(arn) != nullptr) change.set_topic(arn, nullptr);
    const auto subscriptions = state.subscriptions_of(arn);
    for (const auto& subscription : subscriptions) change.set_subscription(subscription, nullptr);
    std::vector<std::string> queued;
    for (const auto& [position, delivery] : state.outbox()) {
        if (delivery->subscription.topic == arn) queued.push_back(delivery->id);
    }
    for (const auto& id : queued) change.remove_delivery(id);
    return json::object();
}

json list_topics(const State& state, std::string_view region, const ListTopics& input) {
    const auto prefix = models::sns::region_prefix(region);
    std::vector<json> items;
    for (auto it = state.topics().lower_bound(prefix);
         it != state.topics().end() && it->first.starts_with(prefix); ++it) {
        items.push_back(json{{"TopicArn", it->first}});
    }
    return page(input.next_token, region, "ListTopics", "", "Topics", std::move(items));
}

json get_topic_attributes(const Context& context, const State& state, std::string_view region,
                          const GetTopicAttributes& input) {
    const auto& topic = context.topic(state, region, *input.topic_arn);
    Texts attributes = topic.attrs;
    std::uint64_t confirmed = 0, pending = 0;
    for (const auto& arn : state.subscriptions_of(topic.arn)) {
        ++(state.subscription(arn)->confirmed ? confirmed : pending);
    }
    attributes["TopicArn"] = topic.arn;
    attributes["Owner"] = context.account();
    attributes["SubscriptionsConfirmed"] = std::to_string(confirmed);
    attributes["SubscriptionsPending"] = std::to_string(pending);
    attributes["SubscriptionsDeleted"] = "0";
    return json{{"Attributes", std::move(attributes)}};
}

json set_topic_attributes(const Context& context, Change& change, std::string_view region,
                          const SetTopicAttributes& input) {
    const auto& stored = context.topic(change.state(), region, *input.topic_arn);
    const auto& name = *input.attribute_name;
    const auto& value = *input.attribute_value;
    auto topic = std::make_shared<Topic>(stored);
    topic_attr(*topic, name, value, false);
    if (topic->attrs != stored.attrs) change.set_topic(stored.arn, std::move(topic));
    return json::object();
}

json tag_resource(const Context& context, Change& change, std::string_view region,
                  const TagResource& input) {
    const auto& stored = context.topic(change.state(), region, *input.resource_arn);
    const auto& given = *input.tags;
    auto all = stored.tags;
    for (const auto& [key, value] : given) all[key] = value;
    if (all.size() > tag_limits.most_tags) throw invalid("A topic supports at most 50 tags");
    if (all != stored.tags) {
        auto topic = std::make_shared<Topic>(stored);
        topic->tags = std::move(all);
        change.set_topic(stored.arn, std::move(topic));
    }
    return json::object();
}

json untag_resource(const Context& context, Change& change, std::string_view region,
                    const UntagResource& input) {
    const auto& stored = context.topic(change.state(), region, *input.resource_arn);
    auto all = stored.tags;
    for (const auto& key : *input.tag_keys) all.erase(key);
    if (all != stored.tags) {
        auto topic = std::make_shared<Topic>(stored);
        topic->tags = std::move(all);
        change.set_topic(stored.arn, std::move(topic));
    }
    return json::object();
}

json list_tags(const Context& context, const State& state, std::string_view region,
               const ListTagsForResource& input) {
    json listed = json::array();
    for (const auto& [key, value] : context.topic(state, region, *input.resource_arn).tags) {
        listed.push_back(json{{"Key", key}, {"Value", value}});
    }
    return json{{"Tags", std::move(listed)}};
}

json listed_subscription(const Subscription& subscription, const std::string& account) {
    return json{{"SubscriptionArn",
                 subscription.confirmed ? subscription.arn : std::string("PendingConfirmation")},
                {"Owner", account},
                {"Protocol", subscription.protocol},
                {"Endpoint", subscription.endpoint},
                {"TopicArn", subscription.topic}};
}

json list_subscriptions(const Context& context, const State& state, std::string_view region,
                        const ListSubscriptions& input) {
    // A subscription's ARN begins with its topic's, so the region's subscriptions are adjacent.
    const auto prefix = models::sns::region_prefix(region);
    std::vector<json> items;
    for (auto it = state.subscriptions().lower_bound(prefix);
         it != state.subscriptions().end() && it->first.starts_with(prefix); ++it) {
        if (it->second->topic.starts_with(prefix)) {
            items.push_back(listed_subscription(*it->second, context.account()));
        }
    }
    return page(input.next_token, region, "ListSubscriptions", "", "Subscriptions",
                std::move(items));
}

json list_subscriptions_by_topic(const Context& context, const State& state,
                                 std::string_view region, const ListSubscriptionsByTopic& input) {
    const auto& topic = context.topic(state, region, *input.topic_arn);
    std::vector<json> items;
    for (const auto& arn : state.subscriptions_of(topic.arn)) {
        items.push_back(listed_subscription(*state.subscription(arn), context.account()));
    }
    return page(input.next_token, region, "ListSubscriptionsByTopic", topic.arn, "Subscriptions",
                std::move(items));
}

json get_subscription_attributes(const Context& context, const State& state,
                                 std::string_view region, const GetSubscriptionAttributes& input) {
    const auto& subscription = context.sub(state, region, *input.subscription_arn);
    Texts attributes = subscription.attrs;
    attributes["SubscriptionArn"] = subscription.arn;
    attributes["TopicArn"] = subscription.topic;
    attributes["Protocol"] = subscription.protocol;
    attributes["Endpoint"] = subscription.endpoint;
    attributes["Owner"] = context.account();
    attributes["PendingConfirmation"] = subscription.confirmed ? "false" : "true";
    attributes.emplace("ConfirmationWasAuthenticated", "false");
    return json{{"Attributes", std::move(attributes)}};
}

bool entry_id(std::string_view id) {
    return !id.empty() && id.size() <= 80 && std::all_of(id.begin(), id.end(), topic_character);
}

}  // namespace

json publish_batch(const Context& context, Change& change, std::string_view region,
                   const PublishBatch& input, const Publisher& publisher) {
    const auto& arn = *input.topic_arn;
    context.topic(change.state(), region, arn);
    const auto& entries = *input.publish_batch_request_entries;
    if (entries.size() > 10) {
        throw AwsError("TooManyEntriesInBatchRequest", "Maximum ten entries", 400);
    }
    std::set<std::string> ids;
    std::uint64_t total = 0;
    for (const auto& entry : entries) {
        const auto& id = *entry.id;
        if (!entry_id(id)) throw AwsError("InvalidBatchEntryId", "Invalid entry ID", 400);
        if (!ids.insert(id).second) {
            throw AwsError("BatchEntryIdsNotDistinct", "Entry IDs must be distinct", 400);
        }
        total += publisher.message_size(entry);
    }
    if (total > 262144) throw AwsError("BatchRequestTooLong", "Batch exceeds 256 KiB", 400);
    json successful = json::array();
    json failed = json::array();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto& entry = entries[index];
        const auto& id = *entry.id;
        const auto mark = change.mark();
        try {
            auto reply = publisher.enqueue(change, region, entry.publication, index);
            reply["Id"] = id;
            successful.push_back(std::move(reply));
        } catch (const AwsError& error) {
            change.rollback(mark);
            failed.push_back(json{{"Id", id},
                                  {"Code", error.code},
                                  {"Message", error.message},
                                  {"SenderFault", error.status < 500}});
        }
    }
    return json{{"Successful", std::move(successful)}, {"Failed", std::move(failed)}};
}

bool publication(const Request& request) {
    return std::holds_alternative<Publish>(request) ||
           std::holds_alternative<PublishBatch>(request);
}

json run(const Context& context, Change& change, std::string_view region, const Request& request,
         const Screening* screening) {
    const auto& state = change.state();
    return std::visit(
        [&](const auto& input) -> json {
            using Input = std::decay_t<decltype(input)>;
            if constexpr (std::is_same_v<Input, CreateTopic>) {
                return create_topic(context, change, region, input);
            } else if constexpr (std::is_same_v<Input, DeleteTopic>) {
                return delete_topic(context, change, region, input);
            } else if constexpr (std::is_same_v<Input, ListTopics>) {
                return list_topics(state, region, input);
            } else if constexpr (std::is_same_v<Input, GetTopicAttributes>) {
                return get_topic_attributes(context, state, region, input);
            } else if constexpr (std::is_same_v<Input, SetTopicAttributes>) {
                return set_topic_attributes(context, change, region, input);
            } else if constexpr (std::is_same_v<Input, TagResource>) {
                return tag_resource(context, change, region, input);
            } else if constexpr (std::is_same_v<Input, UntagResource>) {
                return untag_resource(context, change, region, input);
            } else if constexpr (std::is_same_v<Input, ListTagsForResource>) {
                return list_tags(context, state, region, input);
            } else if constexpr (std::is_same_v<Input, AddPermission>) {
                return add_permission(context, change, region, input);
            } else if constexpr (std::is_same_v<Input, RemovePermission>) {
                return remove_permission(context, change, region, input);
            } else if constexpr (std::is_same_v<Input, Publish>) {
                return enqueue(context, change, region, input, screening);
            } else if constexpr (std::is_same_v<Input, PublishBatch>) {
                const Publisher publisher{
                    [](const PublishBatchRequestEntry& entry) { return *entry.publication.size; },
                    [&](Change& working, std::string_view where, const Publish& entry,
                        std::size_t index) {
                        return enqueue(context, working, where, entry, screening, index);
                    }};
                return publish_batch(context, change, region, input, publisher);
            } else if constexpr (std::is_same_v<Input, Subscribe>) {
                return subscribe(context, change, region, input);
            } else if constexpr (std::is_same_v<Input, ConfirmSubscription>) {
                return confirm_subscription(context, change, region, input);
            } else if constexpr (std::is_same_v<Input, Unsubscribe>) {
                return unsubscribe(context, change, region, input);
            } else if constexpr (std::is_same_v<Input, ListSubscriptions>) {
                return list_subscriptions(context, state, region, input);
            } else if constexpr (std::is_same_v<Input, ListSubscriptionsByTopic>) {
                return list_subscriptions_by_topic(context, state, region, input);
            } else if constexpr (std::is_same_v<Input, GetSubscriptionAttributes>) {
                return get_subscription_attributes(context, state, region, input);
            } else {
                static_assert(std::is_same_v<Input, SetSubscriptionAttributes>);
                return set_subscription_attributes(context, change, region, input);
            }
        },
        request);
}

}  // namespace quoravin::services::sns
