#include "routes/s3family/success.hpp"

#include "routes/s3family/encode.hpp"
#include "routes/s3family/models.hpp"
#include "routes/s3family/shapes.hpp"

namespace quoravin::routes::s3family {

namespace {

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Children of a structure element: its members without a location, ascending, that `value`
// holds.
void add_members(const nlohmann::json& model, const nlohmann::json& shape,
                 const nlohmann::json& value, XmlNode& parent) {
    if (!value.is_object()) return;
    const auto& members = member_of(shape, "members");
    if (!members.is_object()) return;
    for (const auto& [name, reference] : members.items()) {
        if (!location(reference).empty()) continue;
        auto item = value.find(name);
        if (item == value.end()) continue;
        for (auto& node : xml_nodes(model, reference, name, *item)) {
            parent.add_child(std::move(node));
        }
    }
}

// `value` without the object members whose value is null, at every depth: a member the service
// leaves null (the last page's "NextToken") is absent from the reply.
nlohmann::json without_nulls(nlohmann::json value) {
    if (value.is_object()) {
        for (auto item = value.begin(); item != value.end();) {
            if (item->is_null()) {
                item = value.erase(item);
            } else {
                *item = without_nulls(std::move(*item));
                ++item;
            }
        }
    } else if (value.is_array()) {
        for (auto& item : value) item = without_nulls(std::move(item));
    }
    return value;
}

}  // namespace

std::string scalar(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : compact(value);
}

std::vector<XmlNode> xml_nodes(const nlohmann::json& model, const nlohmann::json& reference,
                               std::string_view default_name, const nlohmann::json& value) {
    std::string name(wire_name(reference, default_name));
    const auto* shape = target_shape(model, reference);
    auto type = target_type(model, reference);
    std::vector<XmlNode> out;
    if (type == "list" && (flag(reference, "flattened") || flag(*shape, "flattened"))) {
        if (!value.is_array()) return out;
        for (const auto& item : value) {
            for (auto& node : xml_nodes(model, member_of(*shape, "member"), name, item)) {
                out.push_back(std::move(node));
            }
        }
        return out;
    }
    XmlNode element(name);
    if (type == "map") {
        std::string entry_name(wire_name(member_of(*shape, "entry"), "entry"));
        if (value.is_object()) {
            for (const auto& [key, item] : value.items()) {
                XmlNode entry(entry_name);
                for (auto& node : xml_nodes(model, member_of(*shape, "key"), "key", key)) {
                    entry.add_child(std::move(node));
                }
                for (auto& node : xml_nodes(model, member_of(*shape, "value"), "value", item)) {
                    entry.add_child(std::move(node));
                }
                element.add_child(std::move(entry));
            }
        }
    } else if (type == "structure") {
        add_members(model, *shape, value, element);
    } else if (type == "list") {
        if (value.is_array()) {
            for (const auto& item : value) {
                for (auto& node : xml_nodes(model, member_of(*shape, "member"), "member", item)) {
                    element.add_child(std::move(node));
                }
            }
        }
    } else {
        element = XmlNode::leaf(name, scalar(value));
    }
    out.push_back(std::move(element));
    return out;
}

AwsResponse error_reply(const AwsError& error, const AwsRequest& request) {
    return s3family::encode::error(error, request, "");
}

AwsResponse success(const AwsRequest& request, const Decoded& decoded, nlohmann::json output) {
    output = without_nulls(std::move(output));
    const auto& model = models::model(decoded.family);
    const auto& operation = member_of(member_of(model, "operations"), decoded.operation);
    const auto& output_reference = member_of(operation, "output");
    const auto* shape = target_shape(model, output_reference);

    std::uint16_t status = 200;
    const auto& code = member_of(member_of(operation, "http"), "responseCode");
    if (code.is_number_integer() && code.get<std::int64_t>() >= 0 &&
        code.get<std::int64_t>() <= 999) {
        status = static_cast<std::uint16_t>(code.get<std::int64_t>());
    }

    AwsResponse reply;
    const auto& payload = member_of(shape, "payload");
    const auto& payload_value = payload.is_string()
                                    ? member_of(output, payload.get_ref<const std::string&>())
                                    : member_of(nullptr, "");
    if (payload_value.is_string()) {
        reply = AwsResponse(status, "application/json", Body(payload_value.get<std::string>()));
    } else if (member_of(member_of(model, "metadata"), "protocol") == "rest-json") {
        try {
            reply = AwsResponse(status, "application/json",
                                Body(compact(json_shape(model, output_reference, output, true))));
        } catch (const AwsError&) {
            reply =
                error_reply(AwsError("InternalFailure", "Invalid service response", 500), request);
            reply.headers.clear();
        }
    } else if (payload.is_string() && payload_value.is_object()) {
        // A structure payload is the whole document, its element the root.
        const auto& reference =
            member_of(member_of(shape, "members"), payload.get_ref<const std::string&>());
        auto nodes =
            xml_nodes(model, reference, payload.get_ref<const std::string&>(), payload_value);
        XmlNode root = std::move(nodes.front());
        root.add_attr("xmlns", std::string(kControlNamespace));
        reply = AwsResponse(status, "application/xml", Body(root.render()));
    } else {
        std::string root_name(wire_name(
            output_reference, shape ? wire_name(*shape, decoded.operation) : decoded.operation));
        XmlNode root(root_name);
        root.add_attr("xmlns", std::string(kControlNamespace));
        if (shape != nullptr) add_members(model, *shape, output, root);
        reply = AwsResponse(status, "application/xml", Body(root.render()));
    }

    if (shape != nullptr && output.is_object()) {
        const auto& members = member_of(*shape, "members");
        if (members.is_object()) {
            for (const auto& [name, reference] : members.items()) {
                if (location(reference) != "header") continue;
                auto value = output.find(name);
                if (value == output.end()) continue;
                reply.with_header(std::string(wire_name(reference, name)), scalar(*value));
            }
        }
    }
    reply.with_header("x-amz-request-id", request.request_id);
    return reply;
}

}  // namespace quoravin::routes::s3family
