/*
 * Turns a recognised request into its operation's input object in a fixed order: classify, check
 * the query, read the body, lay the label, query and header members over it, then look for absent
 * required members. The body has to come before the bound members, because reading it can replace
 * the whole input object and would drop whatever was bound earlier. The helpers navigate the
 * service model through `member_of` and test the type of what comes back, so an operation without
 * an input shape or a payload simply skips the steps that need one.
 */
#include "routes/s3family/codec.hpp"

#include <algorithm>
#include <pugixml.hpp>
#include <set>

#include "models/decoded_bound.hpp"
#include "models/json/footprint.hpp"
#include "models/json/reader.hpp"
#include "models/query.hpp"
#include "models/utf8.hpp"
#include "models/xml_reader.hpp"
#include "routes/s3family/models.hpp"
#include "routes/s3family/shapes.hpp"
#include "services/s3/families/families.hpp"

namespace quoravin::routes::s3family {

namespace {

// Kept in lower case because `check_query` compares them with the lowered parameter name, so
// "X-Amz-Date" matches too.
constexpr std::string_view kPresigning[] = {
    "x-amz-algorithm",     "x-amz-credential", "x-amz-date",           "x-amz-expires",
    "x-amz-signedheaders", "x-amz-signature",  "x-amz-security-token",
};

// The request URI of the operation as the index lists it (it also lists the operations that
// only their own service decodes).
std::string_view request_uri(std::string_view family, std::string_view operation) {
    const auto& families = member_of(services::s3::families::index().document(), "families");
    const auto& uri = member_of(
        member_of(member_of(member_of(member_of(families, family), "operations"), operation),
                  "http"),
        "requestUri");
    // An entry without a text URI gives an empty view, which `check_query` treats as a template
    // with no literal parameters.
    return uri.is_string() ? std::string_view(uri.get_ref<const std::string&>())
                           : std::string_view();
}

// Accepts a query parameter when the input shape binds it, when the URI template holds the same
// name and value, when it belongs to presigning, or when it is an "x-id" naming this operation.
// One parameter outside these refuses the whole request.
void check_query(const AwsRequest& request, const nlohmann::json& members,
                 std::string_view operation, std::string_view uri) {
    std::set<std::string_view, std::less<>> bound;
    if (members.is_object()) {
        for (const auto& [name, reference] : members.items()) {
            if (location(reference) == "querystring") bound.insert(wire_name(reference, name));
        }
    }
    auto question = uri.find('?');
    auto literals = quoravin::models::query::decode_form(
        question == std::string_view::npos ? std::string_view() : uri.substr(question + 1));
    std::set<std::string> seen;
    for (const auto& parameter : request.query) {
        const auto& name = parameter.first;
        const auto& value = parameter.second;
        // Bound names leave before the repeat check below, since a list member may legitimately
        // come as tagKeys=b&tagKeys=a. `decode` refuses the repeat when the member is not a list.
        if (bound.contains(name)) continue;
        auto lower = quoravin::models::request::ascii_lower(name);
        bool literal = std::any_of(literals.begin(), literals.end(), [&](const auto& pair) {
            return pair.first == name && pair.second == value;
        });
        bool presigning = std::find(std::begin(kPresigning), std::end(kPresigning), lower) !=
                          std::end(kPresigning);
        bool x_id = name == "x-id" && value == operation;
        if (!literal && !presigning && !x_id) throw invalid_request();
        // Repeats are judged on the lowered name, so "X-Amz-Date" and "x-amz-date" together count
        // as one parameter given twice.
        if (!seen.insert(std::move(lower)).second) throw invalid_request();
    }
}

// Sees a document type declaration only because the caller parses with `parse_doctype`; pugixml
// otherwise discards it without a node.
pugi::xml_node xml_root(const pugi::xml_document& document) {
    for (auto child : document.children()) {
        if (child.type() == pugi::node_doctype) throw invalid_request();
    }
    auto root = document.document_element();
    if (!root) throw invalid_request();
    return root;
}

// Fills `input` in one of three ways: a blob or string payload member takes the body text as it
// is, another payload member is read from the root element, and without a payload member the root
// is read as the whole input. The root element's name is not compared with anything here.
void read_xml_body(const nlohmann::json& model, const nlohmann::json& input_reference,
                   const nlohmann::json* input_shape, std::string_view body,
                   nlohmann::json& input) {
    // Checked ahead of the raw payload branch so that it covers that text too; pugixml does not
    // validate UTF-8 itself.
    if (!quoravin::models::utf8::valid(body)) throw invalid_request();
    const auto& payload = member_of(input_shape, "payload");
    const nlohmann::json* payload_reference = nullptr;
    if (payload.is_string()) {
        const auto& reference =
            member_of(member_of(*input_shape, "members"), payload.get_ref<const std::string&>());
        if (reference.is_object()) payload_reference = &reference;
    }
    if (payload_reference != nullptr) {
        auto type = target_type(model, *payload_reference);
        if (type == "blob" || type == "string") {
            input[payload.get<std::string>()] = std::string(body);
            return;
        }
    }
    namespace bound = quoravin::models::decoded_bound;
    // The footprint is worked out from the text before the tree is built, so a short body that
    // would unfold into a very large document is refused before that memory is spent.
    if (!bound::within(quoravin::models::xml_reader::document_footprint(body), body.size())) {
        throw bound::too_dense();
    }
    pugi::xml_document document;
    // `parse_doctype` is not part of `parse_default`, and `xml_root` depends on it.
    // `parse_ws_pcdata_single` keeps white space that is an element's only content, so <a> </a>
    // reads as one space while indentation between elements is dropped.
    auto parsed = document.load_buffer(
        body.data(), body.size(),
        pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single,
        pugi::encoding_utf8);
    if (!parsed) throw invalid_request();
    auto root = xml_root(document);
    if (payload_reference != nullptr) {
        input[payload.get<std::string>()] = xml_value(model, *payload_reference, root);
        return;
    }
    auto read = xml_value(model, input_reference, root);
    if (!read.is_object()) throw invalid_request();
    input = std::move(read);
}

nlohmann::json read_json_body(const nlohmann::json& model, const nlohmann::json& input_reference,
                              std::string_view body) {
    namespace bound = quoravin::models::decoded_bound;
    if (!bound::within(quoravin::models::json::text_footprint(body), body.size())) {
        throw bound::too_dense();
    }
    nlohmann::json parsed;
    try {
        parsed = quoravin::models::json::parse(body);
    } catch (const quoravin::models::json::SyntaxError&) {
        throw invalid_request();
    }
    // The last argument picks the direction: false turns wire names into member names.
    auto input = json_shape(model, input_reference, parsed, false);
    if (!input.is_object()) throw invalid_request();
    return input;
}

// Gives the texts sent for one bound member: at most one for a label or a header, and one per
// occurrence, in request order, for a query parameter. A member of another location gets none, so
// `decode` leaves what the body supplied.
std::vector<std::string> bound_values(const AwsRequest& request,
                                      const services::s3::families::FamilyOperation& found,
                                      std::string_view where, std::string_view wire) {
    std::vector<std::string> values;
    if (where == "uri") {
        auto label = found.labels.find(std::string(wire));
        if (label != found.labels.end()) values.push_back(label->second);
    } else if (where == "querystring") {
        for (const auto& [name, value] : request.query) {
            if (name == wire) values.push_back(value);
        }
    } else if (where == "header") {
        if (auto value = request.header(wire)) values.push_back(*value);
    }
    return values;
}

// Yields at least one item and keeps empty ones: "a, b" gives "a" and "b", "a," gives "a" and an
// empty text, and an empty value gives a single empty text. Quotes do not protect a comma.
std::vector<std::string> split_header_list(std::string_view value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        auto comma = value.find(',', start);
        auto item = value.substr(start, comma == std::string_view::npos ? comma : comma - start);
        items.emplace_back(quoravin::models::request::trim_space(item));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

}  // namespace

services::s3::families::Target family_target(const AwsRequest& request) {
    return {request.service.as_str(), request.method, request.path, request.query,
            request.header("x-amz-account-id").has_value()};
}

Decoded decode(const AwsRequest& request) {
    auto found = services::s3::families::classify(family_target(request));
    const auto& model = models::model(found.family);
    const auto& operation = member_of(member_of(model, "operations"), found.operation);
    const auto& input_reference = member_of(operation, "input");
    const auto* input_shape = target_shape(model, input_reference);
    const auto& members = member_of(input_shape, "members");

    check_query(request, members, found.operation, request_uri(found.family, found.operation));

    Decoded decoded;
    decoded.family = found.family;
    decoded.operation = found.operation;
    auto& input = decoded.input;
    // An empty body is not parsed, so the input stays an empty object and the required check below
    // names what is absent.
    if (!request.body.empty()) {
        if (member_of(member_of(model, "metadata"), "protocol") == "rest-json") {
            input = read_json_body(model, input_reference, request.body.view());
        } else {
            read_xml_body(model, input_reference, input_shape, request.body.view(), input);
        }
    }

    if (members.is_object()) {
        for (const auto& [name, reference] : members.items()) {
            auto values =
                bound_values(request, found, location(reference), wire_name(reference, name));
            if (values.empty()) continue;
            if (target_type(model, reference) == "list") {
                const auto& item = member_of(*target_shape(model, reference), "member");
                // A header list arrives as one comma-separated value, while a query list arrives
                // as repeated parameters already split.
                if (location(reference) == "header") values = split_header_list(values.front());
                auto array = nlohmann::json::array();
                for (const auto& value : values) array.push_back(field(model, item, value));
                input[name] = std::move(array);
            } else {
                if (values.size() > 1) throw invalid_request();
                // Replaces a value the body gave under the same member name.
                input[name] = field(model, reference, values.front());
            }
        }
    }

    // Runs last, when the body and the bindings have both had their chance to supply a member.
    // Only presence counts: a member holding an empty text passes.
    const auto& required = member_of(input_shape, "required");
    if (required.is_array()) {
        for (const auto& name : required) {
            if (name.is_string() && !input.contains(name.get_ref<const std::string&>())) {
                throw AwsError("InvalidRequest", "Missing parameter " + name.get<std::string>(),
                               400);
            }
        }
    }
    return decoded;
}

}  // namespace quoravin::routes::s3family
