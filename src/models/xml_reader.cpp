#include "models/xml_reader.hpp"

#include "models/decoded_bound.hpp"
#include "models/utf8.hpp"

namespace quoravin::models::xml_reader {

namespace {

// True when no element lies deeper than `max_depth`; walks without recursion.
bool shallow(const pugi::xml_node& root) {
    std::size_t depth = 0;
    for (auto node = root.first_child(); node;) {
        if (node.first_child()) {
            if (++depth > max_depth) return false;
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (node == root) return true;
            --depth;
        }
        if (!node) break;
        node = node.next_sibling();
    }
    return true;
}

}  // namespace

std::size_t document_footprint(std::string_view bytes) {
    // pugixml's node: its header and seven links; an attribute: its header and four.
    constexpr std::size_t node = 8 * sizeof(void*);
    constexpr std::size_t attribute = 5 * sizeof(void*);
    // The parser works on a copy of the bytes.
    std::size_t total = bytes.size();
    bool in_tag = false;
    char quote = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const char c = bytes[at];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (in_tag) {
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                total += attribute;
            } else if (c == '>') {
                in_tag = false;
                // Text up to the next tag.
                if (at + 1 < bytes.size() && bytes[at + 1] != '<') total += node;
            }
        } else if (c == '<') {
            in_tag = true;
            // An end tag closes an element counted at its start.
            if (at + 1 >= bytes.size() || bytes[at + 1] != '/') total += node;
        } else if (at == 0) {
            total += node;  // text before any tag
        }
    }
    return total;
}

std::unique_ptr<pugi::xml_document> read(std::string_view bytes) {
    if (!models::utf8::valid(bytes)) return nullptr;
    if (!decoded_bound::within(document_footprint(bytes), bytes.size())) return nullptr;
    auto document = std::make_unique<pugi::xml_document>();
    // As a fragment, so that text outside the root shows (and is refused) instead of vanishing.
    const auto flags = pugi::parse_default | pugi::parse_doctype | pugi::parse_declaration |
                       pugi::parse_ws_pcdata_single | pugi::parse_fragment;
    if (!document->load_buffer(bytes.data(), bytes.size(), flags, pugi::encoding_utf8))
        return nullptr;
    int roots = 0;
    for (const auto& node : document->children()) {
        switch (node.type()) {
            case pugi::node_element:
                ++roots;
                break;
            case pugi::node_comment:
            case pugi::node_pi:
                break;
            case pugi::node_declaration:
                if (node != document->first_child()) return nullptr;
                break;
            default:  // a document type declaration, or text outside the root
                return nullptr;
        }
    }
    if (roots != 1 || !shallow(*document)) return nullptr;
    return document;
}

std::string_view local_name(const pugi::xml_node& element) {
    std::string_view name = element.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string_view> text(const pugi::xml_node& element) {
    const auto child = element.first_child();
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) return std::nullopt;
    return std::string_view(child.value());
}

pugi::xml_node find(const pugi::xml_node& root, std::string_view name) {
    pugi::xml_node found;
    for_each_element(root, [&](const pugi::xml_node& element) {
        if (!found && local_name(element) == name) found = element;
    });
    return found;
}

}  // namespace quoravin::models::xml_reader
