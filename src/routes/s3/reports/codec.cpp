/*
 * Translates between HTTP messages and JSON values, guided by a JSON model of operations and
 * shapes instead of code per operation. `decode` gathers the bucket, key, body, headers and query
 * into one input object and has `validate` check it. `respond` goes the other way: it picks the
 * status and renders an output object as XML or raw bytes plus headers. Both walk references,
 * which name a shape and may carry a wire name, a location or a flag of their own. Bad input is
 * thrown as `invalid_request`.
 */
#include "routes/s3/reports/codec.hpp"

#include <cstdint>
#include <pugixml.hpp>

#include "models/base64.hpp"
#include "models/s3/xml_namespace.hpp"
#include "models/xml_reader.hpp"
#include "routes/s3family/shapes.hpp"
#include "routes/s3/reports/models.hpp"

namespace quoravin::routes::s3::reports {

namespace {

using s3family::invalid_request;
using s3family::member_of;
using quoravin::models::xml::XmlNode;

const nlohmann::json& model() { return models::MODELS(); }

// `modelled` tests the result with `is_object`, so an unknown operation must come out of the
// lookups as something other than an object.
const nlohmann::json& operation_entry(std::string_view operation) {
    return member_of(member_of(model(), "operations"), operation);
}

// The result may be null, so it is passed on as a pointer and checked before it is dereferenced.
const nlohmann::json* shape_of(const nlohmann::json& reference) {
    return s3family::target_shape(model(), reference);
}

// The view points into the JSON string, so `value` must outlive it. Anything but a string gives an
// empty view.
std::string_view text_of(const nlohmann::json& value) {
    return value.is_string() ? std::string_view(value.get_ref<const std::string&>())
                             : std::string_view();
}

void append(XmlNode& parent, std::vector<XmlNode> nodes) {
    for (auto& node : nodes) parent.add_child(std::move(node));
}

// The mark may sit on the reference or on the shape it leads to; either is enough.
bool flattened(const nlohmann::json& reference, const nlohmann::json* shape) {
    return s3family::flag(reference, "flattened") ||
           (shape != nullptr && s3family::flag(*shape, "flattened"));
}

// A bound of the shape, when it is an integer within 64 signed bits.
std::optional<std::int64_t> bound(const nlohmann::json* shape, std::string_view name) {
    const auto& value = member_of(shape, name);
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT64_MAX) {
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    return std::nullopt;
}

// The same "min" and "max" limit the value of a number and the length of a string. Other kinds of
// value pass through unchecked, and a missing bound sets no limit.
void check_bounds(const nlohmann::json* shape, const nlohmann::json& value) {
    const auto min = bound(shape, "min");
    const auto max = bound(shape, "max");
    if (value.is_number_integer() ||
        (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT64_MAX)) {
        const auto number = value.get<std::int64_t>();
        if ((min && number < *min) || (max && number > *max)) throw invalid_request();
    } else if (value.is_string()) {
        // Length is counted in bytes, so a two-byte UTF-8 letter counts as 2.
        const auto length = static_cast<std::int64_t>(value.get_ref<const std::string&>().size());
        if ((min && *min >= 0 && length < *min) || (max && *max >= 0 && length > *max)) {
            throw invalid_request();
        }
    }
}

// The payload of a body that is not a blob: the root element of well-formed XML named after the
// payload, read as its shape.
nlohmann::json xml_payload(const nlohmann::json& reference, std::string_view payload,
                           std::string_view body) {
    auto document = quoravin::models::xml_reader::read(body);
    if (!document) throw invalid_request();
    const auto root = document->document_element();
    if (!root) throw invalid_request();
    const auto& name = member_of(reference, "locationName");
    // The reference's "locationName" wins; without it the root element must carry the payload
    // member's own name.
    const auto expected = name.is_string() ? text_of(name) : payload;
    // Compares the local name, so a namespace prefix on the root element makes no difference.
    if (quoravin::models::xml_reader::local_name(root) != expected) throw invalid_request();
    return s3family::xml_value(model(), reference, root);
}

}  // namespace

bool modelled(std::string_view operation) { return operation_entry(operation).is_object(); }

nlohmann::json decode(const AwsRequest& request, std::string_view operation,
                      std::string_view bucket, std::string_view key) {
    nlohmann::json input = nlohmann::json::object();
    input["Bucket"] = std::string(bucket);
    // An empty key is left out instead of stored as "", so an operation that requires "Key" fails
    // validation.
    if (!key.empty()) input["Key"] = std::string(key);
    const auto& input_reference = member_of(operation_entry(operation), "input");
    const auto* input_shape = shape_of(input_reference);
    const auto& members = member_of(input_shape, "members");
    const auto body = request.body.view();
    // An empty body leaves the payload member absent; whether that is allowed is decided by the
    // "required" list in `validate`.
    if (!body.empty()) {
        const auto& payload = member_of(input_shape, "payload");
        // A body sent to an operation whose input names no payload is refused, not ignored.
        if (!payload.is_string()) throw invalid_request();
        const auto& name = payload.get_ref<const std::string&>();
        const auto& reference = member_of(members, name);
        if (s3family::target_type(model(), reference) == "blob") {
            // JSON strings are text, so raw bytes are carried as base64; `respond` decodes blob
            // payloads on the way out.
            input[name] = quoravin::models::base64::encode(body);
        } else {
            input[name] = xml_payload(reference, name, body);
        }
    }
    if (members.is_object()) {
        for (const auto& [name, reference] : members.items()) {
            // Members with some other location get no value here; the bucket, key and payload are
            // already in `input`.
            const auto where = s3family::location(reference);
            const auto wire = s3family::wire_name(reference, name);
            std::optional<std::string> value;
            if (where == "header") {
                value = request.header(wire);
            } else if (where == "querystring") {
                value = request.query_value(wire);
            }
            if (value) input[name] = s3family::field(model(), reference, *value);
        }
    }
    // Runs last, when the values from path, body, headers and query are together; earlier, a
    // required header would look missing. The path values are checked too, so the model must list
    // "Bucket", and "Key" when one is given.
    validate(input_reference, input);
    return input;
}

// Calls itself for list items and structure members, passing the reference found in the model
// alongside the value. The first mismatch throws, so returning means the value passed.
void validate(const nlohmann::json& reference, const nlohmann::json& value) {
    const auto* shape = shape_of(reference);
    const auto& allowed = member_of(shape, "enum");
    // A shape with an "enum" is checked by equality with its entries alone; its bounds are not
    // looked at.
    if (allowed.is_array()) {
        bool found = false;
        for (const auto& entry : allowed) found = found || entry == value;
        if (!found) throw invalid_request();
    } else {
        check_bounds(shape, value);
    }
    const auto type = s3family::target_type(model(), reference);
    if (type == "list") {
        if (!value.is_array()) throw invalid_request();
        const auto& item = member_of(shape, "member");
        for (const auto& element : value) validate(item, element);
    } else if (type == "structure") {
        if (!value.is_object()) throw invalid_request();
        const auto& members = member_of(shape, "members");
        const auto& required = member_of(shape, "required");
        if (required.is_array()) {
            for (const auto& name : required) {
                // A required entry that is not a string counts as a failure, which also keeps
                // `get_ref` from throwing a JSON type error.
                if (!name.is_string() || !value.contains(name.get_ref<const std::string&>())) {
                    throw invalid_request();
                }
            }
        }
        for (const auto& [name, member] : value.items()) {
            const auto& member_reference = member_of(members, name);
            // Structures are closed: a member the model does not list is refused rather than
            // passed on.
            if (!member_reference.is_object()) throw invalid_request();
            validate(member_reference, member);
        }
    }
}

// Strings are returned as they are because `dump` would put them in quotes; other values use their
// JSON text, such as true or 5.
std::string scalar(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Returns a vector because one value may become several sibling elements or none. For the list [1,
// 2] named "A", with no wire names set, the flattened form is two "A" elements; otherwise one "A"
// element holds two "member" children.
std::vector<XmlNode> xml_nodes(const nlohmann::json& reference, std::string_view name,
                               const nlohmann::json& value) {
    const auto* shape = shape_of(reference);
    const auto type = s3family::target_type(model(), reference);
    const std::string element(s3family::wire_name(reference, name));
    std::vector<XmlNode> out;
    if (type == "list" && flattened(reference, shape)) {
        // A flattened list has no wrapper element, so a value that is not an array leaves no
        // trace. The other branches still produce an empty element in that case.
        if (!value.is_array()) return out;
        const auto& item = member_of(shape, "member");
        for (const auto& entry : value) {
            // The list's own element name is handed down as the name of its items, since there is
            // no wrapper to carry it.
            for (auto& node : xml_nodes(item, element, entry)) out.push_back(std::move(node));
        }
        return out;
    }
    XmlNode node(element);
    if (type == "list") {
        const auto& item = member_of(shape, "member");
        const std::string child(s3family::wire_name(item, "member"));
        if (value.is_array()) {
            for (const auto& entry : value) append(node, xml_nodes(item, child, entry));
        }
    } else if (type == "structure") {
        const auto& members = member_of(shape, "members");
        if (value.is_object() && members.is_object()) {
            // Walks the model's members, not the value's: children follow the model's order, and
            // output fields the model does not list are left out.
            for (const auto& [member, member_reference] : members.items()) {
                auto found = value.find(member);
                if (found == value.end()) continue;
                append(node, xml_nodes(member_reference, member, *found));
            }
        }
    } else if (type == "map") {
        // Map entries become one element holding a key and a value. The shape may rename all
        // three; "entry", "key" and "value" are the fallback names.
        const auto& entry_name = member_of(shape, "entry");
        const std::string entry(s3family::wire_name(entry_name, "entry"));
        if (value.is_object()) {
            for (const auto& [key, item] : value.items()) {
                XmlNode pair(entry);
                append(pair, xml_nodes(member_of(shape, "key"), "key", key));
                append(pair, xml_nodes(member_of(shape, "value"), "value", item));
                node.add_child(std::move(pair));
            }
        }
    } else {
        // What is neither list, structure nor map is written as the element's text, including
        // values whose type the model does not give.
        node = XmlNode::leaf(element, scalar(value));
    }
    out.push_back(std::move(node));
    return out;
}

AwsResponse respond(std::string_view operation, const nlohmann::json& output) {
    const auto& entry = operation_entry(operation);
    const auto& code = member_of(member_of(entry, "http"), "responseCode");
    // A response code that is missing, not an unsigned number or 1000 and above falls back to 200;
    // the limit also keeps the cast to 16 bits from cutting off digits.
    const std::uint16_t status = code.is_number_unsigned() && code.get<std::uint64_t>() < 1000
                                     ? static_cast<std::uint16_t>(code.get<std::uint64_t>())
                                     : 200;
    const auto& output_reference = member_of(entry, "output");
    const auto* output_shape = shape_of(output_reference);
    const std::string xmlns(quoravin::models::s3::xml_namespace);
    AwsResponse reply(status, "application/xml", {});
    const auto& payload = member_of(output_shape, "payload");
    // A payload member makes up the whole body by itself; without one, the output structure
    // becomes the document. With neither a payload nor an output reference the body stays empty.
    if (payload.is_string()) {
        const auto& name = payload.get_ref<const std::string&>();
        const auto& reference = member_of(member_of(output_shape, "members"), name);
        const auto& value = member_of(output, name);
        if (s3family::target_type(model(), reference) == "blob") {
            reply.content_type = "application/octet-stream";
            if (value.is_string()) {
                // Text that is not valid base64 gives an empty body, not an error.
                reply.body =
                    quoravin::models::base64::decode(text_of(value)).value_or(std::string());
            }
        } else {
            auto nodes = xml_nodes(reference, name, value);
            // A flattened list without items yields no node, and calling `front` on the empty
            // vector would be undefined; the body then stays empty.
            if (!nodes.empty()) {
                nodes.front().add_attr("xmlns", xmlns);
                reply.body = quoravin::models::xml::document(nodes.front());
            }
        }
    } else if (output_reference.is_object()) {
        // The root name is looked for on the output reference, then on its shape, and at last the
        // operation's name is used, so the document has a name in each case.
        std::string root(s3family::wire_name(output_reference, ""));
        if (root.empty()) root = std::string(text_of(member_of(output_shape, "locationName")));
        if (root.empty()) root = std::string(operation);
        // The output structure's children, rendered as the structure rule renders members.
        auto nodes = xml_nodes(output_reference, root,
                               output.is_object() ? output : nlohmann::json::object());
        // A bare root element stands in when no node comes back, so the reply is still a document
        // with its namespace.
        XmlNode document(root);
        if (!nodes.empty()) document = std::move(nodes.front());
        document.add_attr("xmlns", xmlns);
        reply.body = quoravin::models::xml::document(document);
    }
    const auto& members = member_of(output_shape, "members");
    if (members.is_object()) {
        for (const auto& [name, reference] : members.items()) {
            // Header members missing from the output are skipped, which also makes the `at` below
            // safe from throwing. This loop runs for both kinds of body.
            if (s3family::location(reference) != "header" || !output.contains(name)) continue;
            reply.with_header(std::string(s3family::wire_name(reference, name)),
                              scalar(output.at(name)));
        }
    }
    return reply;
}

}  // namespace quoravin::routes::s3::reports
