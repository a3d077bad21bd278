#include "services/sns/publishing.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "models/date_time.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/json/cursor.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"
#include "services/ids/id_source.hpp"
#include "services/sns/attributes.hpp"
#include "services/sns/context.hpp"
#include "services/sns/filter.hpp"
#include "services/sns/input.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

constexpr std::int64_t dedup_window = 300000;  // milliseconds

AwsError size_refused() {
    return invalid("Message must be nonempty and at most 256 KiB including attributes");
}

bool id_text(const std::string& id) {
    if (id.empty() || id.size() > 128) return false;
    for (const char c : id) {
        if (c < '!' || c > '~') return false;
    }
    return true;
}

void check_subject(const std::string& subject) {
    const auto text = models::utf8::decode_lossy(subject);
    bool fits = text.size() < 100;
    for (const char32_t c : text) {
        if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) fits = false;
    }
    if (!fits)
        throw invalid("Subject must have fewer than 100 characters and no control characters");
}

bool attr_is(const Texts& attrs, const std::string& name, std::string_view value) {
    const auto found = attrs.find(name);
    return found != attrs.end() && found->second == value;
}

// Parsed filter policies by subscription ARN, each with the text it was read from: a policy is
// read once, not once per message. Bounded: cleared whole when it would pass `policy_cache_limit`.
constexpr std::size_t policy_cache_limit = 65536;

struct PolicyCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::pair<std::string, std::shared_ptr<const json>>> policies;
};

PolicyCache& policy_cache() {
    static PolicyCache cache;
    return cache;
}

// The parsed policy of `text` for the subscription `arn`; null when the text no longer reads.
std::shared_ptr<const json> parsed_policy(const std::string& arn, const std::string& text) {
    auto& cache = policy_cache();
    {
        const std::lock_guard lock(cache.mutex);
        if (const auto found = cache.policies.find(arn);
            found != cache.policies.end() && found->second.first == text) {
            return found->second.second;
        }
    }
    std::shared_ptr<const json> policy;
    try {
        policy = std::make_shared<const json>(models::json::parse(text));
    } catch (const std::exception&) {
        // Checked when it was stored; a hand-edited text that no longer reads lets nothing through.
        policy = nullptr;
    }
    const std::lock_guard lock(cache.mutex);
    if (cache.policies.size() >= policy_cache_limit) cache.policies.clear();
    cache.policies.insert_or_assign(arn, std::make_pair(text, policy));
    return policy;
}

// Message bodies read as JSON for "MessageBody" policies, by text, within one publication: each
// distinct body is parsed once however many subscriptions look at it.
class ParsedBodies {
  public:
    const json& of(const std::string& text) {
        const auto found = bodies_.find(text);
        if (found != bodies_.end()) return found->second;
        json body;
        try {
            body = models::json::parse(text);
        } catch (const std::exception&) {
            body = nullptr;
        }
        return bodies_.emplace(text, std::move(body)).first->second;
    }

  private:
    std::map<std::string, json, std::less<>> bodies_;
};

// Whether the subscription's filter policy lets the message through.
bool wanted(const Subscription& subscription, const json& filter_data, const std::string& text,
            ParsedBodies& bodies) {
    const auto policy_text = subscription.attrs.find("FilterPolicy");
    if (policy_text == subscription.attrs.end()) return true;
    const auto policy = parsed_policy(subscription.arn, policy_text->second);
    if (policy == nullptr) return false;
    if (attr_is(subscription.attrs, "FilterPolicyScope", "MessageBody")) {
        return filter::matches(*policy, bodies.of(text));
    }
    return filter::matches(*policy, filter_data);
}

// The message text a subscription receives: its protocol's member of a structured message, else
// the "default" (checked to be a string by then).
std::string text_for(const Subscription& subscription, const std::string& message,
                     const std::optional<json>& structured) {
    if (!structured) return message;
    const auto own = structured->find(subscription.protocol);
    return own != structured->end() && own->is_string()
               ? own->get<std::string>()
               : structured->at("default").get<std::string>();
}

}  // namespace

json structured_message(std::string_view text) {
    const auto refused = [] {
        return invalid("Message must be a JSON object without duplicate keys");
    };
    try {
        // One pass over the top level finds repeated names, which the DOM reader would merge.
        models::json::Cursor cursor(text);
        if (cursor.peek_kind() != models::json::Kind::Object) throw refused();
        cursor.begin_object();
        std::set<std::string> names;
        bool first = true;
        while (cursor.next_member(first)) {
            if (!names.insert(std::string(cursor.read_string())).second) throw refused();
            cursor.expect_colon();
            cursor.skip_value();
        }
        cursor.end_object();
        if (cursor.skip_blanks() != -1) throw invalid("Trailing structured-message content");
        return models::json::parse(text);
    } catch (const models::json::SyntaxError&) {
        throw refused();
    }
}

json attribute_filter_data(const json& attributes) {
    json data = json::object();
    for (const auto& [name, attribute] : attributes.items()) {
        const auto type = attribute.value("DataType", std::string());
        const auto value = attribute.value("StringValue", std::string());
        if (type == "String.Array") {
            data[name] = parse(value, "String.Array");
        } else if (type.starts_with("String")) {
            data[name] = value;
        } else if (type.starts_with("Number")) {
            data[name] = std::strtod(value.c_str(), nullptr);
        }
    }
    return data;
}

json envelope_attrs(const json& attributes) {
    json result = json::object();
    for (const auto& [name, attribute] : attributes.items()) {
        const auto type = attribute.find("DataType");
        const auto text = attribute.find("StringValue");
        result[name] = json{
            {"Type", type == attribute.end() ? json(nullptr) : *type},
            {"Value", text != attribute.end() ? *text : attribute.value("BinaryValue", json())}};
    }
    return result;
}

void Verdicts::add(SubscriptionPtr subscription, bool passes) {
    verdicts_.insert_or_assign(subscription.get(), passes);
    held_.push_back(std::move(subscription));
}

std::optional<bool> Verdicts::find(const Subscription& subscription) const {
    const auto found = verdicts_.find(&subscription);
    if (found == verdicts_.end()) return std::nullopt;
    return found->second;
}

Screening screen(const std::vector<SubscriptionPtr>& subscriptions, const Request& request) {
    Screening screening;
    std::vector<const Publish*> entries;
    if (const auto* single = std::get_if<Publish>(&request)) {
        entries.push_back(single);
    } else if (const auto* batch = std::get_if<PublishBatch>(&request)) {
        const auto& listed = batch->publish_batch_request_entries;
        if (!listed.refusal() && listed->size() <= 10) {
            for (const auto& entry : *listed) entries.push_back(&entry.publication);
        }
    }
    for (const Publish* entry : entries) {
        auto& verdicts = screening.entries.emplace_back();
        if (subscriptions.empty()) continue;
        try {
            const auto& message = *entry->message;
            std::optional<json> structured;
            if (entry->message_structure.refusal() ||
                entry->message_structure.unchecked().has_value()) {
                if (entry->message_structure.unchecked() != "json") continue;
                structured = structured_message(message);
                const auto fallback = structured->find("default");
                if (fallback == structured->end() || !fallback->is_string()) continue;
            }
            const auto filter_data = attribute_filter_data(*entry->message_attributes->document);
            ParsedBodies bodies;
            for (const auto& subscription : subscriptions) {
                const auto text = text_for(*subscription, message, structured);
                verdicts.add(subscription, wanted(*subscription, filter_data, text, bodies));
            }
        } catch (const AwsError&) {
            // `enqueue` refuses the entry before it tests any policy.
        }
    }
    return screening;
}

json enqueue(const Context& context, Change& change, std::string_view region, const Publish& input,
             const Screening* screening, std::size_t entry) {
    if (input.phone_number.unchecked() || input.target_arn.unchecked()) {
        throw AwsError("NotImplemented", "Direct SMS and mobile publishing is unavailable", 400);
    }
    const auto& topic_arn = *input.topic_arn;
    const Topic& topic = context.topic(change.state(), region, topic_arn);
    // What follows reads only this topic and its subscriptions.
    change.saw_topic(topic_arn);
    const auto& message = *input.message;
    if (message.empty() || *input.size > message_limit) throw size_refused();
    const auto& subject = *input.subject;
    if (subject) check_subject(*subject);
    std::optional<json> structured;
    if (const auto& structure = *input.message_structure) {
        if (*structure != "json") throw invalid("MessageStructure must be json");
        structured = structured_message(message);
        const auto fallback = structured->find("default");
        if (fallback == structured->end() || !fallback->is_string()) {
            throw invalid("Structured message requires string default");
        }
    }
    const auto& attributes = *input.message_attributes->document;
    const auto& group = *input.message_group_id;
    auto dedup = *input.message_deduplication_id;
    for (const std::optional<std::string>* id :
         {&group, static_cast<const std::optional<std::string>*>(&dedup)}) {
        if (*id && !id_text(**id)) throw invalid("Invalid group or deduplication ID");
    }
    const bool fifo = attr_is(topic.attrs, "FifoTopic", "true");
    std::string dedup_key;
    if (!fifo) {
        if (dedup) throw invalid("MessageDeduplicationId requires a FIFO topic");
    } else {
        if (!group) throw invalid("FIFO messages require MessageGroupId");
        if (!dedup) {
            if (!attr_is(topic.attrs, "ContentBasedDeduplication", "true")) {
                throw invalid(
                    "FIFO messages require MessageDeduplicationId or content-based deduplication");
            }
            dedup = models::digest::sha256_hex(message);
        }
        dedup_key = attr_is(topic.attrs, "FifoThroughputScope", "MessageGroup")
                        ? *group + ":" + *dedup
                        : *dedup;
        if (const auto seen = topic.dedup.find(dedup_key); seen != topic.dedup.end()) {
            if (context.now() - seen->second.first < dedup_window) return seen->second.second;
        }
    }
    json reply{{"MessageId", context.ids().uuid()}};
    if (fifo) {
        auto updated = std::make_shared<Topic>(topic);
        const auto now = context.now();
        ++updated->sequence;
        reply["SequenceNumber"] = std::to_string(updated->sequence);
        std::erase_if(updated->dedup,
                      [&](const auto& entry) { return now - entry.second.first >= dedup_window; });
        updated->dedup[dedup_key] = {now, reply};
        change.set_topic(topic_arn, std::move(updated));
    }
    const Topic& current = *change.state().topic(topic_arn);
    const Verdicts* verdicts = screening != nullptr && entry < screening->entries.size()
                                   ? &screening->entries[entry]
                                   : nullptr;
    // Built only when a policy is tested here.
    std::optional<json> filter_data;
    ParsedBodies bodies;
    const auto passes = [&](const Subscription& subscription, const std::string& text) {
        if (!subscription.attrs.contains("FilterPolicy")) return true;
        if (verdicts != nullptr) {
            if (const auto verdict = verdicts->find(subscription)) return *verdict;
        }
        if (screening != nullptr && screening->strict) throw Unscreened{};
        if (!filter_data) filter_data = attribute_filter_data(attributes);
        return wanted(subscription, *filter_data, text, bodies);
    };
    // The envelope's form of the attributes, the same for every receiver: built for the first.
    std::optional<json> shown_attrs;
    // The topic's subscriptions through the index, in ARN order.
    const auto receivers = change.state().subscriptions_of(topic_arn);
    for (const auto& arn : receivers) {
        const auto* subscription = change.state().subscription(arn);
        if (subscription == nullptr || !subscription->confirmed) continue;
        const auto text = text_for(*subscription, message, structured);
        if (!passes(*subscription, text)) continue;
        json envelope{
            {"Message", text},
            {"MessageId", reply["MessageId"]},
            {"TopicArn", topic_arn},
            {"Type", "Notification"},
            {"Timestamp", models::date_time::rfc3339(
                              models::date_time::Instant(std::chrono::milliseconds(context.now())),
                              models::date_time::Zone::Numeric)}};
        if (subscription->protocol == "http" || subscription->protocol == "https") {
            envelope["LocalUnsignedDelivery"] = true;
        }
        if (!attributes.empty()) {
            if (!shown_attrs) shown_attrs = envelope_attrs(attributes);
            envelope["MessageAttributes"] = *shown_attrs;
        }
        if (fifo) envelope["SequenceNumber"] = reply["SequenceNumber"];
        if (subject) envelope["Subject"] = *subject;
        auto delivery = std::make_shared<Delivery>();
        delivery->id = context.ids().uuid();
        delivery->subscription = effective_subscription(current.attrs, *subscription);
        delivery->envelope = std::move(envelope);
        delivery->sqs_attrs = attributes;
        delivery->group = group;
        delivery->dedup = dedup;
        delivery->due = context.now();
        delivery->created = context.now();
        change.put_delivery(std::move(delivery));
    }
    return reply;
}

}  // namespace quoravin::services::sns
