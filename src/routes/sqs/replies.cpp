#include "routes/sqs/replies.hpp"

#include <array>

namespace quoravin::routes::sqs {

namespace {

using nlohmann::json;

std::string text_or_empty(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Name/Value pairs of an object, one `element` each, with the given member names.
void pairs(std::vector<XmlNode>& out, const json& object, const char* element, const char* key,
           const char* value) {
    if (!object.is_object()) return;
    for (const auto& [name, item] : object.items()) {
        out.push_back(XmlNode(element).text(key, name).text(value, text_or_empty(item)));
    }
}

XmlNode message_node(const json& message) {
    XmlNode node("Message");
    if (!message.is_object()) return node;
    for (const auto& [name, value] : message.items()) {
        if (name == "Attributes") {
            std::vector<XmlNode> attributes;
            pairs(attributes, value, "Attribute", "Name", "Value");
            for (auto& attribute : attributes) node.add_child(std::move(attribute));
        } else if (name == "MessageAttributes" && value.is_object()) {
            for (const auto& [attribute, fields] : value.items()) {
                XmlNode inner("Value");
                if (fields.is_object()) {
                    for (const auto& [field, text] : fields.items()) {
                        inner.add_text(field, text_or_empty(text));
                    }
                }
                node.add_child(
                    XmlNode("MessageAttribute").text("Name", attribute).child(std::move(inner)));
            }
        } else {
            node.add_text(name, text_or_empty(value));
        }
    }
    return node;
}

constexpr std::array<std::string_view, 9> prefixed{
    "QueueDeletedRecently", "PurgeQueueInProgress",         "MessageNotInflight",
    "EmptyBatchRequest",    "TooManyEntriesInBatchRequest", "BatchEntryIdsNotDistinct",
    "BatchRequestTooLong",  "InvalidBatchEntryId",          "UnsupportedOperation"};

}  // namespace

std::string scalar(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

std::vector<XmlNode> result_nodes(std::string_view operation, const json& reply) {
    std::vector<XmlNode> out;
    if (!reply.is_object()) return out;
    for (const auto& [name, value] : reply.items()) {
        if (name == "Attributes") {
            pairs(out, value, "Attribute", "Name", "Value");
        } else if (name == "Tags") {
            pairs(out, value, "Tag", "Key", "Value");
        } else if ((name == "QueueUrls" || name == "queueUrls") && value.is_array()) {
            for (const auto& url : value)
                out.push_back(XmlNode::leaf("QueueUrl", text_or_empty(url)));
        } else if (name == "Messages" && value.is_array()) {
            for (const auto& message : value) out.push_back(message_node(message));
        } else if ((name == "Successful" || name == "Failed") && value.is_array()) {
            std::string element = "BatchResultErrorEntry";
            if (name == "Successful") {
                element = operation == "SendMessageBatch" ? "SendMessageBatchResultEntry"
                          : operation == "DeleteMessageBatch"
                              ? "DeleteMessageBatchResultEntry"
                              : "ChangeMessageVisibilityBatchResultEntry";
            }
            for (const auto& item : value) {
                XmlNode entry(element);
                if (item.is_object()) {
                    for (const auto& [field, text] : item.items())
                        entry.add_text(field, scalar(text));
                }
                out.push_back(std::move(entry));
            }
        } else {
            out.push_back(XmlNode::leaf(name, scalar(value)));
        }
    }
    return out;
}

std::string query_code(std::string_view code) {
    if (code == "QueueDoesNotExist") return "AWS.SimpleQueueService.NonExistentQueue";
    if (code == "QueueNameExists") return "QueueAlreadyExists";
    for (const auto name : prefixed) {
        if (name == code) return "AWS.SimpleQueueService." + std::string(code);
    }
    return std::string(code);
}

}  // namespace quoravin::routes::sqs
