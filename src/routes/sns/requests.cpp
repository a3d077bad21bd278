#include "routes/sns/requests.hpp"

#include <algorithm>
#include <cstdlib>

#include "models/aws/tags.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"
#include "models/json/members.hpp"
#include "routes/sns/operations.hpp"
#include "services/sns/filter.hpp"
#include "services/sns/input.hpp"
#include "services/sns/permissions.hpp"

namespace quoravin::routes::sns {

namespace {

using nlohmann::json;
namespace svc = services::sns;
using svc::invalid;
using svc::Member;

const json* member(const json& input, std::string_view name) {
    return models::json::member_of(input, name);
}

// Absent or not a string: "<name> is required and must be a string".
svc::Text text(const json& input, std::string_view name) {
    const auto* value = member(input, name);
    if (value == nullptr || !value->is_string()) {
        return svc::Text::refused(invalid(std::string(name) + " is required and must be a string"));
    }
    return value->get<std::string>();
}

// Absent: nothing; any other value than a string (null too): `refusal`.
svc::OptionalText optional_text(const json& input, std::string_view name, std::string refusal) {
    const auto* value = member(input, name);
    if (value == nullptr) return std::optional<std::string>();
    if (!value->is_string()) return svc::OptionalText::refused(invalid(std::move(refusal)));
    return std::optional<std::string>(value->get<std::string>());
}

// Absent: nothing; any value given: its text (a string's own, another value's JSON text).
svc::OptionalText given(const json& input, std::string_view name) {
    const auto* value = member(input, name);
    if (value == nullptr) return std::optional<std::string>();
    return std::optional<std::string>(value->is_string() ? value->get<std::string>()
                                                         : value->dump());
}

// "ReturnSubscriptionArn": absent false; a boolean; "true" or "false".
svc::Flag truth(const json& input) {
    const auto* value = member(input, "ReturnSubscriptionArn");
    if (value == nullptr) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (!value->is_string()) return svc::Flag::refused(invalid("Boolean parameter expected"));
    try {
        return svc::boolean(value->get<std::string>());
    } catch (const AwsError& error) {
        return svc::Flag::refused(error);
    }
}

// A JSON object of strings (absent: empty); a refused one keeps the string entries it holds.
svc::TextMap string_map(const json& input, std::string_view name) {
    const auto* value = member(input, name);
    if (value == nullptr) return svc::Texts();
    if (!value->is_object()) return svc::TextMap::refused(invalid("Attributes must be an object"));
    svc::Texts out;
    const AwsError* refusal = nullptr;
    static const AwsError not_strings = invalid("Attribute values must be strings");
    for (const auto& [key, item] : value->items()) {
        if (item.is_string()) {
            out.emplace(key, item.get<std::string>());
        } else {
            refusal = &not_strings;
        }
    }
    if (refusal != nullptr) return svc::TextMap::refused(*refusal, std::move(out));
    return out;
}

// The tag list of "Tags" (absent: empty): keys 1..128 bytes not starting "aws:", values up to
// 256 bytes, at most fifty keys.
svc::TextMap tags(const json& input) {
    const auto* value = member(input, "Tags");
    if (value == nullptr) return svc::Texts();
    if (!value->is_array()) return svc::TextMap::refused(invalid("Tags must be an array"));
    svc::Texts out;
    for (const auto& element : *value) {
        auto key = text(element, "Key");
        if (const auto* refused = key.refusal()) return svc::TextMap::refused(*refused);
        const auto* shown = member(element, "Value");
        auto tag = shown != nullptr && shown->is_string() ? shown->get<std::string>() : "";
        if (!models::aws::tags::acceptable(*key, tag, svc::tag_limits)) {
            return svc::TextMap::refused(invalid("Invalid tag"));
        }
        out[*key] = std::move(tag);
    }
    if (out.size() > svc::tag_limits.most_tags) {
        return svc::TextMap::refused(invalid("Maximum fifty tags"));
    }
    return out;
}

svc::Names tag_keys(const json& input) {
    const auto* keys = member(input, "TagKeys");
    if (keys == nullptr || !keys->is_array()) {
        return svc::Names::refused(invalid("TagKeys must be an array"));
    }
    std::vector<std::string> out;
    for (const auto& key : *keys) {
        if (!key.is_string()) return svc::Names::refused(invalid("Invalid tag key"));
        out.push_back(key.get<std::string>());
    }
    return out;
}

bool account_id(const json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.size() == 12 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

svc::Names accounts(const json& input) {
    const auto* given = member(input, "AWSAccountId");
    if (given == nullptr || !given->is_array() || given->empty()) {
        return svc::Names::refused(invalid("AWSAccountId required"));
    }
    if (!std::all_of(given->begin(), given->end(), account_id)) {
        return svc::Names::refused(invalid("Account IDs must have twelve digits"));
    }
    return given->get<std::vector<std::string>>();
}

svc::Names actions(const json& input) {
    const auto* names = member(input, "ActionName");
    if (names == nullptr || !names->is_array() || names->empty()) {
        return svc::Names::refused(invalid("ActionName required"));
    }
    std::vector<std::string> out;
    for (const auto& name : *names) {
        if (!name.is_string()) return svc::Names::refused(invalid("Invalid action"));
        const auto& text = name.get_ref<const std::string&>();
        if (!svc::permission_action(text)) {
            return svc::Names::refused(invalid("Invalid permission action"));
        }
        out.push_back(text);
    }
    return out;
}

// The message attributes' checks.

std::string binary_value(const json& value) {
    if (!value.is_string()) throw invalid("BinaryValue must be base64");
    auto decoded = models::base64::decode(value.get_ref<const std::string&>());
    if (!decoded) throw invalid("BinaryValue must be base64");
    return std::move(*decoded);
}

bool attribute_name(std::string_view name) {
    if (name.empty() || name.size() > 256 || name.starts_with("AWS.") ||
        name.starts_with("Amazon.") || name.front() == '.' || name.back() == '.' ||
        name.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!fits) return false;
    }
    return true;
}

// Optional sign, digits, optional fraction, optional exponent.
std::optional<double> decimal(const std::string& text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t count = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        count += digits();
    }
    if (count == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

// The required text member of one attribute; throws its refusal.
std::string required(const json& attribute, std::string_view name) {
    return *text(attribute, name);
}

// The bytes of the message and its attributes (names, types, values; binary values decoded).
std::uint64_t message_size(const json& input) {
    std::uint64_t size = 0;
    if (const auto* message = member(input, "Message"); message && message->is_string()) {
        size += message->get_ref<const std::string&>().size();
    }
    const auto* attributes = member(input, "MessageAttributes");
    if (attributes == nullptr) return size;
    if (!attributes->is_object()) throw invalid("MessageAttributes must be an object");
    for (const auto& [name, attribute] : attributes->items()) {
        size += name.size();
        if (!attribute.is_object()) continue;
        for (const char* text : {"DataType", "StringValue"}) {
            if (const auto found = attribute.find(text);
                found != attribute.end() && found->is_string()) {
                size += found->get_ref<const std::string&>().size();
            }
        }
        if (const auto binary = attribute.find("BinaryValue"); binary != attribute.end()) {
            size += binary_value(*binary).size();
        }
    }
    return size;
}

// Checks each attribute of the "MessageAttributes" object.
void check_attributes(const json& attributes) {
    if (!attributes.is_object()) throw invalid("MessageAttributes must be an object");
    for (const auto& [name, attribute] : attributes.items()) {
        if (!attribute_name(name)) throw invalid("Invalid message attribute name");
        const auto type = required(attribute, "DataType");
        const auto base = type.substr(0, type.find('.'));
        if (base == "String") {
            if (required(attribute, "StringValue").empty()) {
                throw invalid("Message attribute cannot be empty");
            }
        } else if (base == "Number") {
            const auto number = decimal(required(attribute, "StringValue"));
            if (!number) throw invalid("Invalid numeric attribute");
            if (!svc::filter::number_in_limits(*number)) {
                throw invalid("Numeric attribute exceeds supported precision or range");
            }
        } else if (base == "Binary") {
            required(attribute, "BinaryValue");
            if (binary_value(attribute["BinaryValue"]).empty()) {
                throw invalid("BinaryValue cannot be empty");
            }
        } else {
            throw invalid("Unsupported message attribute DataType");
        }
        if (type == "String.Array") {
            const auto array =
                svc::parse(attribute["StringValue"].get<std::string>(), "String.Array");
            bool scalars = array.is_array();
            if (scalars) {
                for (const auto& element : array) {
                    if (element.is_array() || element.is_object()) scalars = false;
                }
            }
            if (!scalars) throw invalid("String.Array must be a JSON array of scalar values");
        }
    }
}

Member<svc::MessageAttributeMap> message_attributes(const json& input) {
    static const auto none = std::make_shared<const json>(json::object());
    const auto* attributes = member(input, "MessageAttributes");
    if (attributes == nullptr) return svc::MessageAttributeMap{none};
    try {
        check_attributes(*attributes);
    } catch (const AwsError& error) {
        return Member<svc::MessageAttributeMap>::refused(error);
    }
    return svc::MessageAttributeMap{std::make_shared<const json>(*attributes)};
}

Member<std::uint64_t> size(const json& input) {
    try {
        return message_size(input);
    } catch (const AwsError& error) {
        return Member<std::uint64_t>::refused(error);
    }
}

// The members of one publication of `input` (a Publish, or an entry of a batch with its batch's
// topic).
svc::Publish publication(const json& input, svc::Text topic_arn) {
    return {
        std::move(topic_arn),
        given(input, "TargetArn"),
        given(input, "PhoneNumber"),
        text(input, "Message"),
        optional_text(input, "Subject", "Subject must be a string"),
        optional_text(input, "MessageStructure", "MessageStructure must be json"),
        message_attributes(input),
        optional_text(input, "MessageDeduplicationId", "MessageDeduplicationId must be a string"),
        optional_text(input, "MessageGroupId", "MessageGroupId must be a string"),
        size(input)};
}

svc::OptionalText next_token(const json& input) {
    return optional_text(input, "NextToken", "Invalid NextToken");
}

// The decoders of the table.

svc::Request create_topic(const json& input) {
    return svc::CreateTopic{text(input, "Name"), string_map(input, "Attributes"), tags(input)};
}
svc::Request delete_topic(const json& input) { return svc::DeleteTopic{text(input, "TopicArn")}; }
svc::Request list_topics(const json& input) { return svc::ListTopics{next_token(input)}; }
svc::Request get_topic_attributes(const json& input) {
    return svc::GetTopicAttributes{text(input, "TopicArn")};
}
svc::Request set_topic_attributes(const json& input) {
    return svc::SetTopicAttributes{text(input, "TopicArn"), text(input, "AttributeName"),
                                   text(input, "AttributeValue")};
}
svc::Request tag_resource(const json& input) {
    return svc::TagResource{text(input, "ResourceArn"), tags(input)};
}
svc::Request untag_resource(const json& input) {
    return svc::UntagResource{text(input, "ResourceArn"), tag_keys(input)};
}
svc::Request list_tags_for_resource(const json& input) {
    return svc::ListTagsForResource{text(input, "ResourceArn")};
}
svc::Request add_permission(const json& input) {
    return svc::AddPermission{text(input, "TopicArn"), text(input, "Label"), accounts(input),
                              actions(input)};
}
svc::Request remove_permission(const json& input) {
    return svc::RemovePermission{text(input, "TopicArn"), text(input, "Label")};
}
svc::Request publish(const json& input) { return publication(input, text(input, "TopicArn")); }
svc::Request publish_batch(const json& input) {
    using Entries = Member<std::vector<svc::PublishBatchRequestEntry>>;
    auto topic_arn = text(input, "TopicArn");
    const auto* given = member(input, "PublishBatchRequestEntries");
    if (given == nullptr || !given->is_array() || given->empty()) {
        return svc::PublishBatch{
            std::move(topic_arn),
            Entries::refused(AwsError("EmptyBatchRequest", "Batch must contain entries", 400))};
    }
    std::vector<svc::PublishBatchRequestEntry> entries;
    entries.reserve(given->size());
    for (const auto& entry : *given) {
        entries.push_back({text(entry, "Id"), publication(entry, topic_arn)});
    }
    return svc::PublishBatch{std::move(topic_arn), std::move(entries)};
}
svc::Request subscribe(const json& input) {
    return svc::Subscribe{text(input, "TopicArn"), text(input, "Protocol"), text(input, "Endpoint"),
                          string_map(input, "Attributes"), truth(input)};
}
svc::Request confirm_subscription(const json& input) {
    return svc::ConfirmSubscription{
        text(input, "TopicArn"), text(input, "Token"),
        optional_text(input, "AuthenticateOnUnsubscribe",
                      "AuthenticateOnUnsubscribe must be true or false")};
}
svc::Request unsubscribe(const json& input) {
    return svc::Unsubscribe{text(input, "SubscriptionArn")};
}
svc::Request list_subscriptions(const json& input) {
    return svc::ListSubscriptions{next_token(input)};
}
svc::Request list_subscriptions_by_topic(const json& input) {
    return svc::ListSubscriptionsByTopic{text(input, "TopicArn"), next_token(input)};
}
svc::Request get_subscription_attributes(const json& input) {
    return svc::GetSubscriptionAttributes{text(input, "SubscriptionArn")};
}
svc::Request set_subscription_attributes(const json& input) {
    return svc::SetSubscriptionAttributes{text(input, "SubscriptionArn"),
                                          text(input, "AttributeName"),
                                          text(input, "AttributeValue")};
}

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"CreateTopic", false, create_topic},
    {"DeleteTopic", false, delete_topic},
    {"ListTopics", true, list_topics},
    {"GetTopicAttributes", true, get_topic_attributes},
    {"SetTopicAttributes", false, set_topic_attributes},
    {"TagResource", false, tag_resource},
    {"UntagResource", false, untag_resource},
    {"ListTagsForResource", true, list_tags_for_resource},
    {"ListSubscriptions", true, list_subscriptions},
    {"ListSubscriptionsByTopic", true, list_subscriptions_by_topic},
    {"GetSubscriptionAttributes", true, get_subscription_attributes},
    {"Subscribe", false, subscribe},
    {"ConfirmSubscription", false, confirm_subscription},
    {"Unsubscribe", false, unsubscribe},
    {"SetSubscriptionAttributes", false, set_subscription_attributes},
    {"AddPermission", false, add_permission},
    {"RemovePermission", false, remove_permission},
    {"Publish", false, publish},
    {"PublishBatch", false, publish_batch},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

const Operation* operation_named(std::string_view name) { return operations_table.find(name); }

std::span<const Operation> operation_rows() { return operations_table.rows(); }

Member<svc::Request> request_of(std::string_view operation, const json& input) {
    using Decoded = Member<svc::Request>;
    if (!input.is_object()) {
        return Decoded::refused(invalid("Request must be an object"));
    }
    const auto* row = operation_named(operation);
    if (row == nullptr) return Decoded::refused(AwsError::unsupported_operation("SNS", operation));
    return row->handler(input);
}

}  // namespace quoravin::routes::sns
