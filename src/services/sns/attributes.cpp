// The rules for setting one topic or subscription attribute.
#include "services/sns/attributes.hpp"

#include "models/json/reader.hpp"
#include "services/policy/resource_policy.hpp"
#include "services/sns/context.hpp"
#include "services/sns/delivery_policy.hpp"
#include "services/sns/filter.hpp"
#include "services/sns/input.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

AwsError immutable_topic_attribute() { return invalid("Unsupported or immutable topic attribute"); }
AwsError unsupported_subscription_attribute() {
    return invalid("Unsupported subscription attribute");
}

// At most 100 bytes and none of U+0000..U+001F, U+007F..U+009F.
bool display_name(std::string_view text) {
    // Counts bytes, not characters: 50 two-byte letters fill the limit. Empty text passes.
    if (text.size() > 100) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where `char` is signed, bytes from 0x80 up would be negative and fall under the 0x20
        // test, refusing ordinary non-ASCII letters.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return false;
        // U+0080..U+009F are written C2 80..C2 9F.
        if (byte == 0xc2 && i + 1 < text.size()) {
            // C2 85 is refused while C2 A9 passes.
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return false;
        }
    }
    return true;
}

bool http(const Subscription& subscription) {
    return subscription.protocol == "http" || subscription.protocol == "https";
}

}  // namespace

// Each branch either throws or falls through to the assignment at the end, so a refused value
// leaves the topic unchanged. A new attribute needs its own branch, since unknown names are
// refused.
void topic_attr(Topic& topic, const std::string& name, const std::string& value, bool creating) {
    // Read from the attributes already set, so while a topic is being formed "FifoTopic" has to be
    // applied before the attributes that depend on it.
    const auto found = topic.attrs.find("FifoTopic");
    const bool fifo = found != topic.attrs.end() && found->second == "true";
    if (name == "Policy") {
        const auto document = services::policy::resource_policy::statement_list(
            value, {.unreadable = invalid("Policy must be valid JSON"),
                    .invalid = invalid("Policy must contain a Statement array")});
        // The policy joins the decisions on the topic, so each statement must read as one.
        if (!document.at("Statement").empty()) {
            // An empty Statement array skips this and is stored as it is. For the others, the
            // policy reader's message is kept and wrapped in this service's own error.
            try {
                services::policy::resource_policy::validate(value);
            } catch (const AwsError& error) {
                throw invalid("Policy Error: " + error.message);
            }
        }
    } else if (name == "DeliveryPolicy") {
        delivery_policy(value);
    } else if (name == "DisplayName") {
        if (!display_name(value)) throw immutable_topic_attribute();
    } else if (name == "FifoTopic") {
        if (!creating) throw immutable_topic_attribute();
        // Called for its check alone; the text is stored as given, not the parsed value.
        boolean(value);
    } else if (name == "ContentBasedDeduplication") {
        if (!fifo) throw immutable_topic_attribute();
        boolean(value);
    } else if (name == "FifoThroughputScope") {
        if (!fifo || (value != "Topic" && value != "MessageGroup")) {
            throw immutable_topic_attribute();
        }
    } else if (name == "KmsMasterKeyId") {
        throw AwsError("NotImplemented",
                       "SNS KMS encryption is not implemented; encrypted catalog storage is "
                       "configured locally",
                       400);
    } else if (name == "SignatureVersion") {
        throw AwsError("NotImplemented", "SNS certificate signing is not implemented", 400);
    } else {
        throw immutable_topic_attribute();
    }
    topic.attrs[name] = value;
}

// Works like `topic_attr`: the value is stored only once its branch has accepted it. Several
// branches also depend on the protocol, which must be set on the subscription beforehand.
void sub_attr(const Context& context, std::string_view region, Subscription& subscription,
              const std::string& name, const std::string& value) {
    if (name == "FilterPolicy") {
        // The policy is judged under the scope already stored, or "MessageAttributes" if there is
        // none, so a policy that needs "MessageBody" can be set only after that scope.
        const auto scope = subscription.attrs.find("FilterPolicyScope");
        filter::validate(parse(value, "FilterPolicy"),
                         scope == subscription.attrs.end() ? "MessageAttributes" : scope->second);
    } else if (name == "FilterPolicyScope") {
        if (value != "MessageBody" && value != "MessageAttributes") {
            throw unsupported_subscription_attribute();
        }
        // A stored policy must hold under the new scope too: nested policies keep "MessageBody".
        if (const auto stored = subscription.attrs.find("FilterPolicy");
            stored != subscription.attrs.end()) {
            filter::validate(parse(stored->second, "FilterPolicy"), value);
        }
    } else if (name == "RedrivePolicy") {
        const auto document = parse(value, "RedrivePolicy");
        // An empty object names no dead-letter queue, so it is stored without any target check.
        if (!(document.is_object() && document.empty())) {
            const auto target = required(document, "deadLetterTargetArn");
            context.scope(region, target, "sqs");
            if (context.sqs() == nullptr) throw invalid("SQS delivery adapter is unavailable");
        }
    } else if (name == "DeliveryPolicy") {
        if (!http(subscription)) throw unsupported_subscription_attribute();
        delivery_policy(value);
    } else if (name == "RawMessageDelivery") {
        if (!http(subscription) && subscription.protocol != "sqs") {
            throw unsupported_subscription_attribute();
        }
        boolean(value);
    } else if (name == "LocalUnsignedDelivery") {
        if (!http(subscription)) throw unsupported_subscription_attribute();
        // Even "false" is refused: the attribute can be present only as "true".
        if (value != "true") {
            throw invalid("HTTP delivery currently requires explicit LocalUnsignedDelivery=true");
        }
    } else {
        throw unsupported_subscription_attribute();
    }
    subscription.attrs[name] = value;
}

// Works on a copy, so the stored subscription keeps its own policy and a later change to the
// topic's policy can take effect differently.
Subscription effective_subscription(const Texts& topic_attrs, const Subscription& subscription) {
    auto copy = subscription;
    const auto topic_policy = topic_attrs.find("DeliveryPolicy");
    if (topic_policy == topic_attrs.end()) return copy;
    const auto own = copy.attrs.find("DeliveryPolicy");
    if (own == copy.attrs.end()) {
        // A subscription without a policy takes the topic's text unparsed; the override flag
        // matters only when both have one.
        copy.attrs["DeliveryPolicy"] = topic_policy->second;
        return copy;
    }
    json document;
    try {
        document = models::json::parse(topic_policy->second);
    } catch (const std::exception&) {
        // Checked when it was set; a hand-edited text that no longer reads forbids nothing.
        return copy;
    }
    // Starts at the whole document and moves to "http" when that member exists. The flag at the
    // top level therefore counts only without an "http" member: {"http": {},
    // "disableSubscriptionOverrides": true} forbids nothing.
    const json* section = &document;
    if (document.is_object()) {
        if (const auto found = document.find("http"); found != document.end()) section = &*found;
    }
    if (section->is_object()) {
        const auto flag = section->find("disableSubscriptionOverrides");
        // Only the JSON boolean true matches; the string "true" compares unequal and leaves the
        // subscription's own policy in place.
        if (flag != section->end() && *flag == true) own->second = topic_policy->second;
    }
    return copy;
}

}  // namespace quoravin::services::sns
