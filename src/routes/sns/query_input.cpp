#include "routes/sns/query_input.hpp"

#include <array>

#include "routes/protocol/query.hpp"

namespace quoravin::routes::sns {

namespace {

using models::query::QueryParams;
using nlohmann::json;

constexpr std::array<std::string_view, 21> single_members{"Name",
                                                          "TopicArn",
                                                          "SubscriptionArn",
                                                          "ResourceArn",
                                                          "Protocol",
                                                          "Endpoint",
                                                          "AttributeName",
                                                          "AttributeValue",
                                                          "Token",
                                                          "AuthenticateOnUnsubscribe",
                                                          "Message",
                                                          "Subject",
                                                          "MessageStructure",
                                                          "MessageGroupId",
                                                          "MessageDeduplicationId",
                                                          "PhoneNumber",
                                                          "TargetArn",
                                                          "ReturnSubscriptionArn",
                                                          "NextToken",
                                                          "Label",
                                                          "Id"};

constexpr std::array<std::string_view, 3> list_members{"AWSAccountId", "ActionName", "TagKeys"};

// The XML of the reply nests no deeper than the reply objects the operations build.
void add_value(XmlNode& parent, std::string name, const json& value) {
    parent.add_child(xml_value(std::move(name), value));
}

// Every member but the batch entries.
json members(const QueryParams& params) {
    json input = json::object();
    for (const auto name : single_members) {
        if (auto value = params.get(name)) input[std::string(name)] = std::move(*value);
    }
    for (const auto name : list_members) {
        auto values = params.list(name);
        if (!values.empty()) input[std::string(name)] = std::move(values);
    }
    auto attributes = protocol::query::attribute_map(params, "Attributes.entry", "key", "value");
    if (!attributes.empty()) input["Attributes"] = std::move(attributes);
    json given = json::array();
    for (const auto& tag : tags(params)) {
        given.push_back(json{{"Key", tag.key}, {"Value", tag.value}});
    }
    if (!given.empty()) input["Tags"] = std::move(given);
    if (auto values = protocol::query::message_attributes(params, "MessageAttributes.entry");
        !values.empty()) {
        input["MessageAttributes"] = std::move(values);
    }
    return input;
}

}  // namespace

std::vector<models::tag::Tag> tags(const QueryParams& params) { return params.tags("Tags"); }

json query_input(const QueryParams& params) {
    auto input = members(params);
    json entries = json::array();
    // One level only: an entry holds no entries of its own.
    for (const auto& group : params.nested("PublishBatchRequestEntries")) {
        entries.push_back(members(group));
    }
    if (!entries.empty()) input["PublishBatchRequestEntries"] = std::move(entries);
    return input;
}

std::string scalar(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

XmlNode xml_value(std::string name, const json& value) {
    if (value.is_string()) return XmlNode::leaf(std::move(name), value.get<std::string>());
    XmlNode node(std::move(name));
    if (value.is_array()) {
        for (const auto& item : value) add_value(node, "member", item);
    } else if (value.is_object()) {
        for (const auto& [member, item] : value.items()) add_value(node, member, item);
    } else {
        return XmlNode::leaf(node.name(), scalar(value));
    }
    return node;
}

std::vector<XmlNode> result_nodes(const json& reply) {
    std::vector<XmlNode> out;
    if (!reply.is_object()) return out;
    for (const auto& [name, value] : reply.items()) {
        if (name == "Attributes" && value.is_object()) {
            XmlNode attributes("Attributes");
            for (const auto& [key, item] : value.items()) {
                attributes.add_child(XmlNode("entry").text("key", key).text("value", scalar(item)));
            }
            out.push_back(std::move(attributes));
        } else {
            out.push_back(xml_value(name, value));
        }
    }
    return out;
}

}  // namespace quoravin::routes::sns
