/*
 * Turns an XmlNode tree into text by appending every element to one shared string, depth first.
 * Attribute values and content are escaped on the way out, while names are written as they stand.
 */
#include "models/xml.hpp"

#include <nlohmann/json.hpp>

#include "models/aws/xml.hpp"

namespace quoravin::models::xml {

// to_string takes each octet as an integer, so 10 becomes "10" and not a control character.
std::string xml_text(const Ipv4& value) {
    return std::to_string(value.octets[0]) + "." + std::to_string(value.octets[1]) + "." +
           std::to_string(value.octets[2]) + "." + std::to_string(value.octets[3]);
}

std::string xml_text(const nlohmann::json& value) { return value.dump(); }

XmlNode XmlNode::list(std::string wrapper, std::string_view member, std::vector<XmlNode> nodes) {
    XmlNode node(std::move(wrapper));
    node.child_nodes_.reserve(nodes.size());
    for (auto& child : nodes) {
        // Whatever name the child was built with is lost; its attributes, content and children
        // stay.
        child.name_ = std::string(member);
        node.child_nodes_.push_back(std::move(child));
    }
    return node;
}

void XmlNode::render_to(std::string& out) const {
    out += '<';
    out += name_;
    for (const auto& [name, value] : attributes_) {
        out += ' ';
        out += name;
        out += "=\"";
        aws::append_xml_escaped(out, value);
        out += '"';
    }
    out += '>';
    // Content comes ahead of all children, even if the children were added first.
    if (content_) aws::append_xml_escaped(out, *content_);
    for (const auto& child : child_nodes_) child.render_to(out);
    out += "</";
    out += name_;
    out += '>';
}

std::string XmlNode::render() const {
    std::string out;
    render_to(out);
    return out;
}

std::string document(const XmlNode& root) {
    std::string out(kXmlDeclaration);
    root.render_to(out);
    return out;
}

}  // namespace quoravin::models::xml
