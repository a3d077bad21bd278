// Encodes one reply with the system's reply encoders, for tests that hand it to real clients.
// Reads a JSON command on standard input:
//   {"protocol": "query"|"rest-xml"|"ec2"|"json"|"rest-json", "request_id": "…",
//    "namespace": "…",                       (query, rest-xml)
//    "content_type": "…", "error_prefix": "…", (json; a prefix switches on error types)
//    "error": {"code", "message", "status", "detail"}   — or, for a success:
//    "action": "…", "status": 200, "result": [node…] | "body": <json>}
// where a node is {"name", "text"?, "attrs"?: [[k, v]…], "children"?: [node…]}.
// Writes {"status", "content_type", "headers": [[k, v]…], "body"} on standard output.
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "routes/protocol/reply.hpp"

using namespace quoravin;
using namespace quoravin::routes::protocol::reply;
using nlohmann::json;

namespace {

XmlNode node_from(const json& spec) {
    XmlNode node(spec.at("name").get<std::string>());
    if (spec.contains("text")) node = XmlNode::leaf(node.name(), spec["text"].get<std::string>());
    for (const auto& attr : spec.value("attrs", json::array())) {
        node.add_attr(attr[0].get<std::string>(), attr[1].get<std::string>());
    }
    for (const auto& child : spec.value("children", json::array())) {
        node.add_child(node_from(child));
    }
    return node;
}

std::vector<XmlNode> nodes_from(const json& specs) {
    std::vector<XmlNode> nodes;
    for (const auto& spec : specs) nodes.push_back(node_from(spec));
    return nodes;
}

AwsResponse encode(const json& command) {
    const std::string protocol = command.at("protocol");
    const std::string request_id = command.value("request_id", "");
    std::optional<AwsError> error;
    if (command.contains("error")) {
        const auto& e = command["error"];
        error.emplace(e.at("code").get<std::string>(), e.at("message").get<std::string>(),
                      e.at("status").get<std::uint16_t>());
        if (e.contains("detail")) error->detail = e["detail"];
    }
    const std::string action = command.value("action", "");
    const auto status = command.value("status", std::uint16_t{200});
    if (protocol == "query") {
        QueryReply reply(command.value("namespace", ""));
        return error ? reply.error(*error, request_id)
                     : reply.success(action, request_id, nodes_from(command.at("result")));
    }
    if (protocol == "rest-xml") {
        RestXmlReply reply(command.value("namespace", ""));
        return error ? reply.error(*error, request_id)
                     : reply.success(status, node_from(command.at("result")));
    }
    if (protocol == "ec2") {
        Ec2Reply reply;
        return error ? reply.error(*error, request_id)
                     : reply.success(action, request_id, nodes_from(command.at("result")));
    }
    if (protocol == "json") {
        std::optional<ErrorTypes> types;
        if (command.contains("error_prefix")) types.emplace(command["error_prefix"].get<std::string>());
        JsonReply reply(command.at("content_type").get<std::string>(), std::move(types));
        return error ? reply.error(*error, request_id) : reply.success(request_id, command.at("body"));
    }
    if (protocol == "rest-json") {
        RestJsonReply reply;
        return error ? reply.error(*error, request_id)
                     : reply.success(status, request_id, command.at("body"));
    }
    throw std::invalid_argument("unknown protocol " + protocol);
}

}  // namespace

int reply_encoder_main(int, char**) {
    try {
        std::string input((std::istreambuf_iterator<char>(std::cin)), {});
        auto response = encode(json::parse(input));
        json out = {{"status", response.status},
                    {"content_type", response.content_type},
                    {"headers", response.headers},
                    {"body", response.body.str()}};
        std::cout << out.dump() << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "reply_encoder: " << e.what() << '\n';
        return 2;
    }
}
