#include "models/xml.hpp"

#include <nlohmann/json.hpp>

namespace quoravin::models::xml {

namespace {

void escape_to(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
}

}  // namespace

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escape_to(out, text);
    return out;
}

std::string xml_text(const Ipv4& value) {
    return std::to_string(value.octets[0]) + "." + std::to_string(value.octets[1]) + "." +
           std::to_string(value.octets[2]) + "." + std::to_string(value.octets[3]);
}

std::string xml_text(const nlohmann::json& value) { return value.dump(); }

XmlNode XmlNode::list(std::string wrapper, std::string_view member, std::vector<XmlNode> nodes) {
    XmlNode node(std::move(wrapper));
    node.child_nodes_.reserve(nodes.size());
    for (auto& child : nodes) {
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
        escape_to(out, value);
        out += '"';
    }
    out += '>';
    if (content_) escape_to(out, *content_);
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
