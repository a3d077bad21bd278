// XmlNode: the XML tree builder and writer behind every XML reply. Element and attribute names
// come from the code's constants, never from client text; content and attribute values are
// escaped when rendered. A plain value; builders consume the node and hand it back.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quoravin::models::xml {

// An IPv4 address written in dotted decimal.
struct Ipv4 {
    std::array<std::uint8_t, 4> octets;
};

// Text forms of the values that leaves hold.
inline std::string xml_text(std::string_view value) { return std::string(value); }
inline std::string xml_text(const std::string& value) { return value; }
inline std::string xml_text(std::string&& value) { return std::move(value); }
inline std::string xml_text(const char* value) { return std::string(value); }
inline std::string xml_text(bool value) { return value ? "true" : "false"; }
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string xml_text(T value) {
    return std::to_string(value);
}
std::string xml_text(const Ipv4& value);
std::string xml_text(const nlohmann::json& value);  // compact JSON text

class XmlNode {
public:
    explicit XmlNode(std::string name) : name_(std::move(name)) {}

    template <typename T>
    static XmlNode leaf(std::string name, T&& value) {
        XmlNode node(std::move(name));
        node.content_ = xml_text(std::forward<T>(value));
        return node;
    }
    // A wrapper element whose children are `nodes`, each renamed to `member`.
    static XmlNode list(std::string wrapper, std::string_view member, std::vector<XmlNode> nodes);

    XmlNode&& attr(std::string name, std::string value) && {
        attributes_.emplace_back(std::move(name), std::move(value));
        return std::move(*this);
    }
    XmlNode&& child(XmlNode node) && {
        child_nodes_.push_back(std::move(node));
        return std::move(*this);
    }
    XmlNode&& children(std::vector<XmlNode> nodes) && {
        for (auto& node : nodes) child_nodes_.push_back(std::move(node));
        return std::move(*this);
    }
    XmlNode&& children(std::optional<XmlNode> node) && {
        if (node) child_nodes_.push_back(std::move(*node));
        return std::move(*this);
    }
    template <typename T>
    XmlNode&& text(std::string name, T&& value) && {
        child_nodes_.push_back(leaf(std::move(name), std::forward<T>(value)));
        return std::move(*this);
    }

    // Lvalue forms, for trees built step by step.
    XmlNode& add_attr(std::string name, std::string value) {
        attributes_.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    XmlNode& add_child(XmlNode node) {
        child_nodes_.push_back(std::move(node));
        return *this;
    }
    template <typename T>
    XmlNode& add_text(std::string name, T&& value) {
        child_nodes_.push_back(leaf(std::move(name), std::forward<T>(value)));
        return *this;
    }

    // The element with no white space anywhere; empty elements are never self-closed.
    std::string render() const;
    void render_to(std::string& out) const;

    const std::string& name() const { return name_; }
    const std::vector<std::pair<std::string, std::string>>& attributes() const {
        return attributes_;
    }
    const std::vector<XmlNode>& child_nodes() const { return child_nodes_; }
    const std::optional<std::string>& content() const { return content_; }

private:
    std::string name_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::vector<XmlNode> child_nodes_;
    std::optional<std::string> content_;
};

// The XML declaration followed by the rendered root, as whole documents are written.
inline constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
std::string document(const XmlNode& root);

}  // namespace quoravin::models::xml

namespace quoravin {
using models::xml::XmlNode;
}
