// What the S3 configuration documents share on an element's children: the child elements, and
// the check that they have only known names, none twice. Pure functions.
#pragma once

#include <initializer_list>
#include <optional>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

namespace quoravin::services::s3 {

// The child elements of `element` in document order; text and comments are passed over.
std::vector<pugi::xml_node> child_elements(const pugi::xml_node& element);

// The child elements of `element` in document order when each local name is one of `allowed`
// and none appears twice; nothing otherwise. Text and comments between them are passed over.
std::optional<std::vector<pugi::xml_node>> distinct_children(
    const pugi::xml_node& element, std::initializer_list<std::string_view> allowed);

}  // namespace quoravin::services::s3
