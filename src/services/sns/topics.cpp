// The operation table, the topic and tag operations and the PublishBatch frame.
#include <algorithm>
#include <array>
#include <set>

#include "models/error.hpp"
#include "models/sns/arns.hpp"
#include "services/sns/input.hpp"
#include "services/sns/operation_table.hpp"
#include "services/sns/permissions.hpp"
#include "services/sns/publishing.hpp"
#include "services/sns/sns.hpp"
#include "services/sns/subscriptions.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

bool topic_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool fifo_name(std::string_view name) { return name.size() >= 5 && name.ends_with(".fifo"); }

json create_topic(const Sns& service, Change& change, std::string_view region, const json& input) {
    const auto name = required(input, "Name");
    const auto base =
        std::string_view(name).substr(0, fifo_name(name) ? name.size() - 5 : name.size());
    if (name.size() > 256 || base.empty() ||
        !std::all_of(base.begin(), base.end(), topic_character)) {
        throw invalid("Invalid topic name");
    }
    const auto arn = models::sns::topic_arn(region, service.account(), name);
    const auto given = string_map(member(input, "Attributes"));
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
    topic->attrs["Policy"] = default_policy(arn, service.account());
    for (const auto& [attribute, value] : given) {
        Sns::topic_attr(*topic, attribute, value, true);
    }
    topic->tags = tags(member(input, "Tags"));
    change.set_topic(arn, std::move(topic));
    return json{{"TopicArn", arn}};
}

json delete_topic(const Sns& service, Change& change, std::string_view region, const json& input) {
    const auto arn = required(input, "TopicArn");
    service.scope(region, arn, "sns");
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

json list_topics(const State& state, std::string_view region, const json& input) {
    const auto prefix = models::sns::region_prefix(region);
    std::vector<json> items;
    for (auto it = state.topics().lower_bound(prefix);
         it != state.topics().end() && it->first.starts_with(prefix); ++it) {
        items.push_back(json{{"TopicArn", it->first}});
    }
    return page(input, region, "ListTopics", "", "Topics", std::move(items));
}

json get_topic_attributes(const Sns& service, const State& state, std::string_view region,
                          const json& input) {
    const auto& topic = service.topic(state, region, required(input, "TopicArn"));
    Texts attributes = topic.attrs;
    std::uint64_t confirmed = 0, pending = 0;
    for (const auto& arn : state.subscriptions_of(topic.arn)) {
        ++(state.subscription(arn)->confirmed ? confirmed : pending);
    }
    attributes["TopicArn"] = topic.arn;
    attributes["Owner"] = service.account();
    attributes["SubscriptionsConfirmed"] = std::to_string(confirmed);
    attributes["SubscriptionsPending"] = std::to_string(pending);
    attributes["SubscriptionsDeleted"] = "0";
    return json{{"Attributes", std::move(attributes)}};
}

json set_topic_attributes(const Sns& service, Change& change, std::string_view region,
                          const json& input) {
    const auto& stored = service.topic(change.state(), region, required(input, "TopicArn"));
    const auto name = required(input, "AttributeName");
    const auto value = required(input, "AttributeValue");
    auto topic = std::make_shared<Topic>(stored);
    Sns::topic_attr(*topic, name, value, false);
    if (topic->attrs != stored.attrs) change.set_topic(stored.arn, std::move(topic));
    return json::object();
}

// The topic a tag operation names by "ResourceArn".
const Topic& tagged(const Sns& service, const State& state, std::string_view region,
                    const json& input) {
    return service.topic(state, region, required(input, "ResourceArn"));
}

json tag_resource(const Sns& service, Change& change, std::string_view region, const json& input) {
    const auto& stored = tagged(service, change.state(), region, input);
    const auto given = tags(member(input, "Tags"));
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

json untag_resource(const Sns& service, Change& change, std::string_view region,
                    const json& input) {
    const auto& stored = tagged(service, change.state(), region, input);
    const auto* keys = member(input, "TagKeys");
    if (keys == nullptr || !keys->is_array()) throw invalid("TagKeys must be an array");
    auto all = stored.tags;
    for (const auto& key : *keys) {
        if (!key.is_string()) throw invalid("Invalid tag key");
        all.erase(key.get<std::string>());
    }
    if (all != stored.tags) {
        auto topic = std::make_shared<Topic>(stored);
        topic->tags = std::move(all);
        change.set_topic(stored.arn, std::move(topic));
    }
    return json::object();
}

json list_tags(const Sns& service, const State& state, std::string_view region, const json& input) {
    json listed = json::array();
    for (const auto& [key, value] : tagged(service, state, region, input).tags) {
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

json list_subscriptions(const Sns& service, const State& state, std::string_view region,
                        const json& input) {
    // A subscription's ARN begins with its topic's, so the region's subscriptions are adjacent.
    const auto prefix = models::sns::region_prefix(region);
    std::vector<json> items;
    for (auto it = state.subscriptions().lower_bound(prefix);
         it != state.subscriptions().end() && it->first.starts_with(prefix); ++it) {
        if (it->second->topic.starts_with(prefix)) {
            items.push_back(listed_subscription(*it->second, service.account()));
        }
    }
    return page(input, region, "ListSubscriptions", "", "Subscriptions", std::move(items));
}

json list_subscriptions_by_topic(const Sns& service, const State& state, std::string_view region,
                                 const json& input) {
    const auto& topic = service.topic(state, region, required(input, "TopicArn"));
    std::vector<json> items;
    for (const auto& arn : state.subscriptions_of(topic.arn)) {
        items.push_back(listed_subscription(*state.subscription(arn), service.account()));
    }
    return page(input, region, "ListSubscriptionsByTopic", topic.arn, "Subscriptions",
                std::move(items));
}

json get_subscription_attributes(const Sns& service, const State& state, std::string_view region,
                                 const json& input) {
    const auto& subscription = service.sub(state, region, required(input, "SubscriptionArn"));
    Texts attributes = subscription.attrs;
    attributes["SubscriptionArn"] = subscription.arn;
    attributes["TopicArn"] = subscription.topic;
    attributes["Protocol"] = subscription.protocol;
    attributes["Endpoint"] = subscription.endpoint;
    attributes["Owner"] = service.account();
    attributes["PendingConfirmation"] = subscription.confirmed ? "false" : "true";
    attributes.emplace("ConfirmationWasAuthenticated", "false");
    return json{{"Attributes", std::move(attributes)}};
}

bool entry_id(std::string_view id) {
    return !id.empty() && id.size() <= 80 && std::all_of(id.begin(), id.end(), topic_character);
}

}  // namespace

json publish_batch(const Sns& service, Change& change, std::string_view region, const json& input,
                   const Publisher& publisher) {
    const auto arn = required(input, "TopicArn");
    service.topic(change.state(), region, arn);
    const auto* entries = member(input, "PublishBatchRequestEntries");
    if (entries == nullptr || !entries->is_array() || entries->empty()) {
        throw AwsError("EmptyBatchRequest", "Batch must contain entries", 400);
    }
    if (entries->size() > 10) {
        throw AwsError("TooManyEntriesInBatchRequest", "Maximum ten entries", 400);
    }
    std::set<std::string> ids;
    std::uint64_t total = 0;
    for (const auto& entry : *entries) {
        const auto id = required(entry, "Id");
        if (!entry_id(id)) throw AwsError("InvalidBatchEntryId", "Invalid entry ID", 400);
        if (!ids.insert(id).second) {
            throw AwsError("BatchEntryIdsNotDistinct", "Entry IDs must be distinct", 400);
        }
        total += publisher.message_size(entry);
    }
    if (total > 262144) throw AwsError("BatchRequestTooLong", "Batch exceeds 256 KiB", 400);
    json successful = json::array();
    json failed = json::array();
    for (std::size_t index = 0; index < entries->size(); ++index) {
        const auto& entry = (*entries)[index];
        const auto id = entry["Id"].get<std::string>();
        auto single = entry;
        single["TopicArn"] = arn;
        const auto mark = change.mark();
        try {
            auto reply = publisher.enqueue(change, region, single, index);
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

namespace {

// A handler of the table over a function of the operation's inputs.
template <json (*operation)(const Sns&, Change&, std::string_view, const json&)>
json writing(Call& call) {
    return operation(call.service, call.change, call.region, call.input);
}
template <json (*operation)(const Sns&, const State&, std::string_view, const json&)>
json reading(Call& call) {
    return operation(call.service, call.change.state(), call.region, call.input);
}

json published(Call& call) {
    return enqueue(call.service, call.change, call.region, call.input, call.screening);
}

json batch_published(Call& call) {
    const Publisher publisher{
        message_size,
        [&](Change& working, std::string_view where, const json& entry, std::size_t index) {
            return enqueue(call.service, working, where, entry, call.screening, index);
        }};
    return publish_batch(call.service, call.change, call.region, call.input, publisher);
}

json listed_topics(Call& call) { return list_topics(call.change.state(), call.region, call.input); }

constexpr Terms plain{engine::Settle::record_or_reads, false};
constexpr Terms publication{engine::Settle::record_or_reads, true};

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
    {"CreateTopic", false, writing<create_topic>, plain},
    {"DeleteTopic", false, writing<delete_topic>, plain},
    {"ListTopics", true, listed_topics, plain},
    {"GetTopicAttributes", true, reading<get_topic_attributes>, plain},
    {"SetTopicAttributes", false, writing<set_topic_attributes>, plain},
    {"TagResource", false, writing<tag_resource>, plain},
    {"UntagResource", false, writing<untag_resource>, plain},
    {"ListTagsForResource", true, reading<list_tags>, plain},
    {"ListSubscriptions", true, reading<list_subscriptions>, plain},
    {"ListSubscriptionsByTopic", true, reading<list_subscriptions_by_topic>, plain},
    {"GetSubscriptionAttributes", true, reading<get_subscription_attributes>, plain},
    {"Subscribe", false, writing<subscribe>, plain},
    {"ConfirmSubscription", false, writing<confirm_subscription>, plain},
    {"Unsubscribe", false, writing<unsubscribe>, plain},
    {"SetSubscriptionAttributes", false, writing<set_subscription_attributes>, plain},
    {"AddPermission", false, writing<add_permission>, plain},
    {"RemovePermission", false, writing<remove_permission>, plain},
    {"Publish", false, published, publication},
    {"PublishBatch", false, batch_published, publication},
});
// clang-format on

constexpr Operation unsupported{
    "", false,
    [](Call& call) -> json { throw AwsError::unsupported_operation("SNS", call.operation); },
    plain};

}  // namespace

std::span<const Operation> operation_rows() { return operations.rows(); }

const Operation& operation_named(std::string_view name) {
    const auto* found = operations.find(name);
    return found == nullptr ? unsupported : *found;
}

}  // namespace quoravin::services::sns
