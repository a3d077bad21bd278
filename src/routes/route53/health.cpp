/*
 * Converts health-check XML to JSON and back. `request_input` reads the body through `read_xml`
 * and then lays two query values over it, while `write_xml` builds the reply's elements
 * recursively from a JSON value. On the way in, an element's name decides whether it is a list, an
 * integer or a flag, so a change to the name tables changes the JSON that the operations receive.
 */
#include "routes/route53/health.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "models/decimal.hpp"
#include "routes/route53/input.hpp"

namespace quoravin::routes::route53::health {
namespace {

using nlohmann::json;

bool named(std::initializer_list<std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// These names are arrays whatever they hold: an empty "ChildHealthChecks" gives [] and one child
// gives an array of one, so the shape does not depend on the count.
bool list_name(std::string_view name) {
    return named({"AddTags", "RemoveTagKeys", "ChildHealthChecks"}, name);
}
bool integer_name(std::string_view name) {
    return named(
        {"Port", "RequestInterval", "FailureThreshold", "HealthThreshold", "HealthCheckVersion"},
        name);
}
bool flag_name(std::string_view name) {
    return named({"Inverted", "Disabled", "EnableSNI", "MeasureLatency"}, name);
}

// Cuts a namespace prefix, so "ns:Port" is looked up as "Port". The view points into the node's
// own name and must not outlive the document.
std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
        name.remove_prefix(colon + 1);
    }
    return name;
}

bool has_elements(const pugi::xml_node& node) {
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_element) return true;
    }
    return false;
}

// A text that does not parse is kept as text instead of refused: "Port" with "80" gives the number
// 80, with "abc" the string "abc". Flags match exactly, so "TRUE" stays a string.
json leaf(std::string_view name, std::string text) {
    if (integer_name(name)) {
        if (const auto number = models::decimal::parse_signed(text)) return *number;
    } else if (flag_name(name)) {
        if (text == "true") return true;
        if (text == "false") return false;
    }
    return text;
}

json read_at(const pugi::xml_node& element, std::size_t depth) {
    // The element read is at depth 0, so depth 64 is still read and 65 is refused. This bounds the
    // recursion on a body that the caller controls.
    if (depth > max_depth) {
        throw input::invalid_input("could not parse request body: nesting too deep");
    }
    const auto name = local_name(element);
    if (list_name(name)) {
        auto items = json::array();
        for (const auto& child : element.children()) {
            if (child.type() == pugi::node_element) items.push_back(read_at(child, depth + 1));
        }
        return items;
    }
    if (!has_elements(element)) {
        // An element without children yields a null node here, which is neither kind of text, and
        // so reads as an empty text.
        const auto first = element.first_child();
        const bool data = first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata;
        return leaf(name, data ? first.value() : "");
    }
    auto record = json::object();
    for (const auto& child : element.children()) {
        // Text between the child elements, such as indentation, makes no member.
        if (child.type() != pugi::node_element) continue;
        record[std::string(local_name(child))] = read_at(child, depth + 1);
    }
    return record;
}

std::string member_of(std::string_view list) {
    if (list == "Tags") return "Tag";
    if (list == "HealthChecks") return "HealthCheck";
    if (list == "ChildHealthChecks") return "HealthCheckId";
    if (list == "HealthCheckObservations") return "HealthCheckObservation";
    return "member";
}

}  // namespace

json read_xml(const pugi::xml_node& element) { return read_at(element, 0); }

XmlNode write_xml(const std::string& name, const json& value) {
    if (value.is_string()) return XmlNode::leaf(name, value.get<std::string>());
    if (value.is_array()) {
        XmlNode node(name);
        const auto member = member_of(name);
        for (const auto& item : value) node.add_child(write_xml(member, item));
        return node;
    }
    if (value.is_object()) {
        // nlohmann's object keeps its members in byte order of their names.
        XmlNode node(name);
        for (const auto& [key, item] : value.items()) node.add_child(write_xml(key, item));
        return node;
    }
    // Numbers, booleans and null end here: 80 is written as "80", true as "true" and null as
    // "null".
    return XmlNode::leaf(name, value.dump());
}

json request_input(std::string_view body, const models::request::Pairs& query) {
    auto document =
        body.empty()
            ? json::object()
            : input::with_root(body, [](const pugi::xml_node& root) { return read_xml(root); });
    // The query is applied after the body, so its value replaces a member of the same name, and a
    // repeated parameter keeps the last one.
    for (const auto& [name, value] : query) {
        if (name != "marker" && name != "maxitems") continue;
        auto member = json(value);
        if (name == "maxitems") {
            // Only the form is checked here; the range of 1 to 1000 is applied by
            // `list_health_checks`. The parse comes before the test for a record, so a malformed
            // count is refused whatever the body was.
            const auto count = models::decimal::parse_unsigned(value);
            if (!count) throw input::invalid_input("Invalid maxitems");
            member = *count;
        }
        // A body that is a bare text has no members to set: it goes on as it was.
        if (document.is_object()) document[name == "marker" ? "Marker" : "MaxItems"] = member;
    }
    return document;
}

}  // namespace quoravin::routes::route53::health
