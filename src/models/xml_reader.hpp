// The reader of XML request documents (S3's, and the SAML responses IAM reads): UTF-8 only,
// well-formed, one root element, no document type declaration, nesting at most `max_depth` deep.
// Element names are compared on their local part. Stateless functions; a document is a value
// owned by its caller.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string_view>

namespace quoravin::models::xml_reader {

// Deeper documents are refused like malformed ones, so no walk over a request document can run
// out of stack.
inline constexpr std::size_t max_depth = 256;

// At most the bytes that parsing `bytes` holds (their copy, a node for each element and each text
// between tags, each attribute), reckoned from the markup without parsing it.
std::size_t document_footprint(std::string_view bytes);

// The parsed document, or nothing when `bytes` break any rule above or hold elements,
// texts and attributes too many for their size (decoded_bound).
std::unique_ptr<pugi::xml_document> read(std::string_view bytes);

// The element's name without its namespace prefix.
std::string_view local_name(const pugi::xml_node& element);

// The text of an element: its first child when that child is text (character data or CDATA),
// exactly as written after entity expansion; nothing otherwise.
std::optional<std::string_view> text(const pugi::xml_node& element);

// The first element in document order whose local name is `name`; an empty node when none.
pugi::xml_node find(const pugi::xml_node& root, std::string_view name);

// Calls `visit` with every element under `root` (itself included) in document order, without
// recursion.
template <class Visit>
void for_each_element(const pugi::xml_node& root, Visit&& visit) {
    for (auto node = root; node;) {
        if (node.type() == pugi::node_element) visit(node);
        if (auto child = node.first_child()) {
            node = child;
            continue;
        }
        while (node && node != root && !node.next_sibling()) node = node.parent();
        if (!node || node == root) break;
        node = node.next_sibling();
    }
}

}  // namespace quoravin::models::xml_reader
